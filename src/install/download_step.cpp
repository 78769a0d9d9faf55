#include "install/download_step.h"

#include <thread>

#include "config/exit_code.h"
#include "base/log.h"
#include "base/md5.h"
#include "base/remove_tree.h"
#include "base/text.h"
#include "net/failure_words.h"

namespace install {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::string FileMd5(const base::fs::path& path) {
  const auto md5 = base::Md5HexOfFile(path);
  return md5 ? Upper(*md5) : "null";
}

bool SameMd5(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

base::fs::path ArchivePath(const std::wstring& component_dir, const data::Component& component) {
  return base::fs::path(component_dir) / base::Utf8ToWide(component.name + ".7z");
}

std::uint64_t BytesStillToFetch(const std::vector<data::Component>& components, const std::wstring& component_dir) {
  std::uint64_t needed = 0;
  for (const data::Component& c : components) {
    const base::fs::path archive = ArchivePath(component_dir, c);
    std::error_code ec;
    if (base::fs::exists(archive, ec)) continue;
    base::fs::path begun = archive;
    begun += L".varlo";
    const std::uintmax_t have = base::fs::file_size(begun, ec);
    if (ec) {
      needed += c.size;
    } else if (have < c.size) {
      needed += c.size - have;
    }
  }
  return needed;
}

std::wstring DriveOf(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2) + L"\\";
  if (path.rfind(L"\\\\", 0) == 0) {
    const std::size_t server_end = path.find(L'\\', 2);
    const std::size_t share_end = server_end == std::wstring::npos ? server_end : path.find(L'\\', server_end + 1);
    if (server_end != std::wstring::npos) {
      return (share_end == std::wstring::npos ? path : path.substr(0, share_end)) + L"\\";
    }
  }
  return path;
}

bool ComponentDownload::EnoughSpaceFor(const std::vector<data::Component>& components) {
  const std::optional<std::uint64_t> free = hooks_.free_bytes ? hooks_.free_bytes() : std::nullopt;
  if (!free) return true;
  const std::uint64_t needed = BytesStillToFetch(components, config_.component_dir);
  if (needed == 0 || *free >= needed) return true;
  ZV_LOG_ERROR("not enough disk space on {} for the download: {} bytes needed, {} bytes free",
               DriveOf(config_.component_dir), needed, *free);
  record_.exit_code = config::kExitDownloadFailed;
  return false;
}

bool ComponentDownload::DiskFull(const data::Component& current) {
  const std::optional<std::uint64_t> free = hooks_.free_bytes ? hooks_.free_bytes() : std::nullopt;
  if (!free || *free >= kLeastFreeBytes) return false;
  const std::uint64_t needed = downloading_ ? BytesStillToFetch(*downloading_, config_.component_dir)
                                            : BytesStillToFetch({current}, config_.component_dir);
  ZV_LOG_ERROR("the disk {} is full: {} bytes still needed for the download, {} bytes free",
               DriveOf(config_.component_dir), needed, *free);
  return true;
}

bool CheckComponentCache(const std::vector<data::Component>& components, const std::wstring& component_dir) {
  bool all = true;
  for (const data::Component& c : components) {
    const base::fs::path path = ArchivePath(component_dir, c);
    std::error_code ec;
    if (!base::fs::exists(path, ec) || ec) {
      all = false;
      continue;
    }
    const std::string md5 = FileMd5(path);
    if (!SameMd5(md5, c.md5)) {
      base::RemoveTree(path);
      all = false;
    } else {
      ZV_LOG("{} already download md5 {}", path.filename(), md5);
    }
  }
  return all;
}

void RunControl::Set(State state) {
  {
    // Changing the state under the lock keeps a waiter from missing the notification between
    // testing the state and going to sleep.
    std::lock_guard guard(lock_);
    state_ = state;
  }
  changed_.notify_all();
}

RunControl::State RunControl::Get() const {
  std::lock_guard guard(lock_);
  return state_;
}

bool RunControl::WaitWhilePaused() {
  std::unique_lock guard(lock_);
  // The condition is tested again after each wake-up, so a spurious one does not end the pause;
  // kRunning and kStopped both do.
  changed_.wait(guard, [&] { return state_ != kPaused; });
  return state_ != kStopped;
}

bool RunControl::WaitUnlessStopped(std::chrono::milliseconds duration) {
  std::unique_lock guard(lock_);
  changed_.wait_for(guard, duration, [&] { return state_ == kStopped; });
  return state_ != kStopped;
}

StallCounters& ProcessStallCounters() {
  static StallCounters counters;
  return counters;
}

bool SpeedBasedRetryStrategy(StallCounters& c, std::int64_t speed, std::atomic<double>& offset,
                             const StallActions& actions) {
  // Counting starts only with the second silent report in a row, as the first still finds the old
  // last_speed. Data clears stalls but not resumes, so pauses with data between them still add up
  // towards the restart.
  if (speed != 0 || c.last_speed != 0) {
    c.stalls = 0;
    c.last_speed = speed;
    return false;
  }
  c.stalls += 1;
  if (c.stalls % 5 == 0) {
    double seen = offset.load();
    // A failed exchange reloads seen, so the next try adds 1.0 to the current value.
    while (!offset.compare_exchange_weak(seen, seen + 1.0)) {
    }
  }
  // The 31st counted report is the first to get past this; by then the offset has moved 6 times,
  // at 5, 10, 15, 20, 25 and 30.
  if (c.stalls <= 30) {
    c.last_speed = speed;
    return false;
  }
  c.resumes += 1;
  if (c.resumes > 3) {
    ZV_LOG("restart varlo");
    if (actions.restart) actions.restart();
    c.resumes = 0;
    c.stalls = 0;
    c.last_speed = speed;
    return true;
  }
  ZV_LOG("resume varlo {} times", c.resumes);
  if (actions.pause_resume) actions.pause_resume(c.resumes);
  c.stalls = 0;
  c.last_speed = speed;
  return false;
}

ProgressThrottle::ProgressThrottle(Clock now) : now_(std::move(now)) {}

bool ProgressThrottle::Pass() {
  std::lock_guard guard(lock_);
  const std::int64_t now = now_();
  if (!last_) {
    last_ = now;
    return false;
  }
  // A refused call leaves last_ alone, so frequent calls cannot push the next pass further away.
  if (now - *last_ < 5000000) return false;  // 0.5 s in 100-ns ticks
  last_ = now;
  return true;
}

bool ComponentDownload::Download(const std::vector<data::Component>& components, std::uint64_t& finished_size) {
  varlo::Varlo& v = *hooks_.downloader;
  if (v.state() == varlo::DownloadState::kIdle) {
    const unsigned threads = std::thread::hardware_concurrency();
    if (threads < 1) {
      v.options.thread_num = 1;
    } else if (threads <= 100) {
      v.options.thread_num = static_cast<std::int32_t>(threads);
    }
  }
  // The archive's MD5 is computed while it downloads, instead of reading the
  // whole archive again afterwards.
  v.options.md5_while_downloading = true;
  // A slice whose connection drops keeps the bytes it received and is asked
  // again from where it stopped (the answer's range is checked again, and the
  // archive's MD5 at the end): on a flaky link each drop costs the bytes in
  // flight, not the whole slice again.
  v.options.slice_save_policy = 2;
  if (!EnoughSpaceFor(components)) return false;
  downloading_ = &components;
  struct Done {
    const std::vector<data::Component>*& downloading;
    ~Done() { downloading = nullptr; }
  } done{downloading_};
  for (const data::Component& c : components) {
    ZV_LOG("start download {}", c.name);
    record_.current_component = c.name;
    const base::fs::path path = ArchivePath(config_.component_dir, c);
    std::error_code ec;
    if (base::fs::exists(path, ec) && !ec) {
      // Kept by the cache check: complete already.
      if (hooks_.on_progress) hooks_.on_progress(100.0, c.size, c.type);
      finished_size += c.size;
      continue;
    }
    if (!DoDownload(path, c)) return false;
    // The downloader's digest when it delivered the file; the file read again
    // when it did not (the WinHTTP fallback) or could not hash it.
    const std::string md5 = streamed_md5_.empty() ? FileMd5(path) : Upper(streamed_md5_);
    if (!streamed_md5_.empty()) ZV_LOG("md5 of {} computed while downloading", c.name);
    if (!SameMd5(md5, c.md5)) {
      ZV_LOG_ERROR("compare md5 fail, local md5 {}, expect md5 {}", md5, c.md5);
      record_.exit_code = config::kExitMd5Mismatch;
      record_.detail_code[0] = base::fs::exists(path, ec) ? 1 : 0;
      record_.error_message[0] = c.url;
      record_.error_message[1] = md5;
      return false;
    }
    finished_size += c.size;
    ZV_LOG("download success {}", c.name);
  }
  if (hooks_.all_done_notice) hooks_.all_done_notice();
  record_.current_component.clear();
  return true;
}

bool ComponentDownload::DoDownload(const base::fs::path& path, const data::Component& c) {
  streamed_md5_.clear();
  if (hooks_.control && !hooks_.control->WaitWhilePaused()) {
    record_.exit_code = config::kExitCancelled;
    return false;
  }
  const varlo::Result r = DownloadWithRetry(path, c);
  if (r == varlo::CANCELED) {
    record_.exit_code = config::kExitCancelled;
    return false;
  }
  if (r != varlo::SUCCESSED && disk_full_) {
    // No plain download either: it needs the same space.
    record_.exit_code = config::kExitDownloadFailed;
    record_.detail_code[0] = r;
    return false;
  }
  if (r != varlo::SUCCESSED) {
    record_.exit_code = config::kExitDownloadFailed;
    record_.detail_code[0] = r;
    ZV_LOG_ERROR("curl download error, code: {}", static_cast<int>(r));
    base::RemoveTree(path);
    if (hooks_.control && !hooks_.control->WaitWhilePaused()) {
      record_.exit_code = config::kExitCancelled;
      return false;
    }
    const net::HttpResponse response =
        hooks_.fallback ? hooks_.fallback(c.url, path,
                                          [this, &c](double percent) {
                                            if (hooks_.on_progress) hooks_.on_progress(percent, c.size, c.type);
                                          })
                        : net::HttpResponse{{}, {}, 0, -1};
    if (response.http_code > 399 || response.error_code != 0) {
      record_.detail_code[1] = response.error_code;
      record_.detail_code[2] = response.http_code;
      ZV_LOG_ERROR("winhttp download error, httpcode {}, errorcode {}{}", response.http_code, response.error_code,
                   net::WinHttpFailureNote(response));
      return false;
    }
    record_.exit_code = config::kExitSuccess;
    record_.detail_code[0] = 0;
  }
  return hooks_.wait_for_file_landed ? hooks_.wait_for_file_landed({path}) : base::fs::exists(path);
}

varlo::Result ComponentDownload::DownloadWithRetry(const base::fs::path& path, const data::Component& c) {
  varlo::Varlo& v = *hooks_.downloader;
  std::atomic<double> offset{0.0};
  std::atomic<bool> restart{false};
  varlo::Result result = varlo::UNKNOWN_ERROR;
  const StallActions actions{
      [&v] { v.stop(); },
      [this, &v](std::int32_t) {
        if (v.state() == varlo::DownloadState::kRunning) {
          v.pause();
          hooks_.sleep(hooks_.stall_pause);
          v.resume();
        }
      }};
  // A stop asked for at any point (during an attempt, in the wait between
  // two, while paused) ends the attempts as a cancel.
  const auto stopped = [this] { return hooks_.control && hooks_.control->Get() == RunControl::kStopped; };
  for (int attempt = 1; attempt <= hooks_.attempts; ++attempt) {
    if (hooks_.control && !hooks_.control->WaitWhilePaused()) return varlo::CANCELED;
    auto on_progress = [&, size = c.size, type = c.type](std::int64_t total, std::int64_t now) {
      const varlo::DownloadState state = v.state();
      if (state == varlo::DownloadState::kRunning) {
        const double real = total > 0 ? static_cast<double>(now) * 100.0 / static_cast<double>(total) : 0.0;
        const double shown = offset.load() + real;
        if (hooks_.on_progress) hooks_.on_progress(shown > 98.0 ? real : shown, size, type);
      } else if (state == varlo::DownloadState::kPaused && hooks_.paused_notice) {
        hooks_.paused_notice();
      }
    };
    auto on_speed = [&](std::int64_t speed) {
      if (hooks_.stalls && SpeedBasedRetryStrategy(*hooks_.stalls, speed, offset, actions)) restart = true;
    };
    // Through the system's proxy when it names one for this address.
    v.options.proxy = hooks_.proxy_for ? hooks_.proxy_for(c.url) : std::string();
    v.options.ca_file = hooks_.ca_file;
    result = v.start(c.url, base::WideToUtf8(path.wstring()), {}, on_progress, on_speed).get();
    ZV_LOG("download {} times, result {}\n", attempt, static_cast<int>(result));
    if (result == varlo::SUCCESSED) {
      streamed_md5_ = v.md5();
      return result;
    }
    if (result == varlo::CANCELED && !restart) return result;
    if (stopped()) return varlo::CANCELED;
    if (DiskFull(c)) {
      disk_full_ = true;
      return result;
    }
    restart = false;
    v.stop();
    hooks_.sleep(hooks_.retry_wait);
    if (stopped()) return varlo::CANCELED;
  }
  return result;
}

}  // namespace install
