/*
 * Runs one download job at a time: start() checks the URL and the target path, then runs an
 * EntryHandler on a std::async thread, and the control calls go to that handler. job_ stays set
 * after a job ends, so its digest can still be read and its state decides whether the next start
 * is accepted.
 */
#include "varlo/varlo.h"

#include "base/fs.h"

#include "base/text.h"
#include "varlo/entry_handler.h"

namespace varlo {

std::string TrimUrl(const std::string& url) {
  const auto first = url.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = url.find_last_not_of(" \t\r\n");
  return url.substr(first, last - first + 1);
}

std::string CheckTargetPath(const std::string& path) {
  std::string p = path;
#ifdef _WIN32
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  const size_t slash = p.find_last_of('\\');
#else
  const size_t slash = p.find_last_of('/');
#endif
  // "dir/" leaves an empty name and is refused. The colon of a drive letter stands before the last
  // separator, so it passes.
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty() || name.find_first_of("\"*/:<>?\\|") != std::string::npos) return {};
  std::error_code ec;
  const auto absolute = base::fs::absolute(base::PathFromUtf8(p), ec);
  if (ec) return {};
  return base::PathToUtf8(absolute);
}

Varlo::Varlo() = default;

// The job's thread uses this object and its callbacks, so it has to end before the members are
// destroyed.
Varlo::~Varlo() {
  if (job_) job_->Stop();
  if (job_future_.valid()) job_future_.wait();
}

std::shared_future<Result> Varlo::start(const std::string& url, const std::string& path, ResultCallback on_result,
                                        ProgressCallback on_progress, SpeedCallback on_speed) {
  // A refusal gets its own future and callback call, and leaves a running job's members untouched.
  auto early = [&](Result r) {
    return std::async(std::launch::async, [on_result, r] {
             if (on_result) on_result(r);
             return r;
           }).share();
  };
  if (job_ && job_->state() != DownloadState::kIdle) return early(ALREADY_DOWNLOADING);
  const std::string trimmed = TrimUrl(url);
  if (trimmed.empty()) return early(INVALID_URL);
  const std::string absolute = CheckTargetPath(path);
  if (absolute.empty()) return early(INVALID_TARGET_FILE_PATH);

  if (job_future_.valid()) job_future_.wait();  // the previous job has ended; let its thread go
  url_ = trimmed;
  path_ = absolute;
  on_result_ = std::move(on_result);
  on_progress_ = std::move(on_progress);
  on_speed_ = std::move(on_speed);
  job_ = std::make_shared<EntryHandler>(*this);
  // Marked before the thread exists, so a stop or second start right after this call already meets
  // a started job.
  job_->MarkRunning();
  auto job = job_;
  job_future_ = std::async(std::launch::async, [this, job] {
                  const Result r = job->Run();
                  if (on_result_) on_result_(r);
                  return r;
                }).share();
  return job_future_;
}

void Varlo::stop() {
  if (job_) job_->Stop();
}
void Varlo::pause() {
  if (job_) job_->Pause();
}
void Varlo::resume() {
  if (job_) job_->Resume();
}
DownloadState Varlo::state() const { return job_ ? job_->state() : DownloadState::kIdle; }

std::string Varlo::md5() const { return job_ ? job_->md5() : std::string(); }

}  // namespace varlo
