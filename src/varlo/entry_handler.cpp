#include "varlo/entry_handler.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

#include "base/text.h"
#include "varlo/answer_headers.h"
#include "varlo/slice_answer.h"
#include "varlo/slice_pick.h"

namespace varlo {
namespace {

// Measured on loopback under Wine: receive buffers of 512 KiB beat both
// 128 KiB (more receives, each a trip through Wine's server) and 2 MiB
// (the data no longer sits in the CPU cache when it is copied on).
constexpr long kReceiveBuffer = 512 * 1024;

// Rounds of a job whose file keeps changing on the server before it gives up.
constexpr int kMaxRounds = 3;

// A slice's share of the disk cache, up to 2 MiB. Bigger buffers save no
// measurable system calls, and they cost: with the default cache and two
// slices (10 MiB buffers each) a 1 GiB loopback download under Wine took
// about 1.8 times the CPU time and 15 MiB more memory, most likely because
// the buffered data has left the CPU caches by the time it is written.
constexpr std::int64_t kMaxSliceBuffer = 2 * 1024 * 1024;

std::int64_t SliceBuffer(std::int64_t cache, std::int64_t sharers) {
  return sharers > 0 ? std::min(cache / sharers, kMaxSliceBuffer) : 0;
}

using Clock = std::chrono::steady_clock;

size_t DropBody(char*, size_t size, size_t count, void*) { return size * count; }

// ASCII lower case: header names, a scheme, "none".
std::string AsciiLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

size_t ParseHeader(char* data, size_t size, size_t count, void* user) {
  ReadInfoHeader(std::string_view(data, size * count), *static_cast<FileInfo*>(user));
  return size * count;
}

int AbortWhenStopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

}  // namespace

struct WriteTarget {
  Slice* slice;
  TargetFile* file;
  std::function<void(const std::string&)> say;  // the job's log
  SliceRequest request;
  SliceHeaders headers;  // of the last response (a redirect's are replaced)
  std::optional<SliceAnswer> verdict;  // decided at the first body byte
};

namespace {

void JudgeOnce(WriteTarget& target) {
  if (target.verdict) return;
  target.headers.answer.validator = Validator(target.headers.etag, target.headers.last_modified);
  target.verdict = JudgeSliceAnswer(target.request, target.headers.answer);
}

size_t SliceHeader(char* data, size_t size, size_t count, void* user) {
  ReadSliceHeader(std::string_view(data, size * count), static_cast<WriteTarget*>(user)->headers);
  return size * count;
}

size_t SliceWrite(char* data, size_t size, size_t count, void* user) {
  auto* target = static_cast<WriteTarget*>(user);
  // Only the bytes asked for are stored: an error page, another range or the
  // whole file at this slice's offset would corrupt the file.
  JudgeOnce(*target);
  if (*target->verdict != SliceAnswer::kAccept) return 0;
  const auto length = static_cast<std::int64_t>(size * count);
  return target->slice->OnData(target->file, data, length, target->say) ? size * count : 0;
}

curl_slist* HeaderList(const Options& o) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : o.http_headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  return list;
}

bool StartsWithHttps(const std::string& url) { return AsciiLower(url.substr(0, 8)) == "https://"; }

}  // namespace

EntryHandler::EntryHandler(Varlo& owner) : owner_(owner), options_(owner.options) {}

EntryHandler::~EntryHandler() {
  StopReporters();
  if (info_handle_) curl_easy_cleanup(info_handle_);
}

void EntryHandler::Say(const std::string& text) const {
  if (owner_.verbose) owner_.verbose(text);
}

bool EntryHandler::Stopped() const { return stop_ || stop_event_.IsSet() || owner_.external_stop.IsSet(); }

void EntryHandler::Check(CURLcode rc, const char* call) const {
  if (rc != CURLE_OK) Say(FormatLine("%s failed, return: %ld.\n", call, static_cast<long>(rc)));
}

// Peer verification is never switched off; a configured CA file is the trust
// anchor. A download that starts on HTTPS is never redirected to plain HTTP.
void EntryHandler::SetTls(CURL* curl, const char* handle) const {
  const std::string h = std::string("curl_easy_setopt(") + handle;
  Check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L), (h + ", CURLOPT_SSL_VERIFYHOST, 2L)").c_str());
  Check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L), (h + ", CURLOPT_SSL_VERIFYPEER, 1L)").c_str());
  Check(curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)),
        (h + ", CURLOPT_SSL_OPTIONS, CURLSSLOPT_REVOKE_BEST_EFFORT)").c_str());
  if (!options_.ca_file.empty()) {
    Check(curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str()),
          (h + ", CURLOPT_CAINFO, options_->ca_file.c_str())").c_str());
  }
  const char* allowed = StartsWithHttps(owner_.url_) ? "https" : "http,https";
  Check(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, allowed),
        (h + ", CURLOPT_REDIR_PROTOCOLS_STR, \"" + allowed + "\")").c_str());
}

// Without a minimum speed of its own a transfer still ends when nothing at
// all arrives for stall_timeout seconds: a silent peer is never waited on
// forever (the slice is then retried).
void EntryHandler::SetStallLimit(CURL* curl, const char* handle) const {
  const std::string h = std::string("curl_easy_setopt(") + handle;
  const bool own = options_.min_speed != -1;
  const long limit = own ? static_cast<long>(options_.min_speed) : 1L;
  const long time = static_cast<long>(own ? options_.min_speed_duration : options_.stall_timeout);
  Check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limit),
        (h + (own ? ", CURLOPT_LOW_SPEED_LIMIT, slice_manager_->options()->min_speed)"
                  : ", CURLOPT_LOW_SPEED_LIMIT, 1L)")).c_str());
  Check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, time),
        (h + (own ? ", CURLOPT_LOW_SPEED_TIME, slice_manager_->options()->min_speed_duration)"
                  : ", CURLOPT_LOW_SPEED_TIME, options_->stall_timeout)")).c_str());
}


void EntryHandler::Stop() {
  // The file-information request sees stop_ in its progress callback and
  // aborts at once; no option is changed on a handle another thread performs.
  stop_ = true;
  stop_event_.Set();
  state_ = DownloadState::kIdle;
}

bool EntryHandler::FetchFileInfo(FileInfo& info) {
  if (!info_handle_) info_handle_ = curl_easy_init();
  if (!info_handle_) return false;
  CURL* curl = info_handle_;
  curl_easy_reset(curl);
  info = FileInfo{};
  Check(curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L), "curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L)");
  Check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L), "curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L)");
  Check(curl_easy_setopt(curl, CURLOPT_URL, owner_.url_.c_str()), "curl_easy_setopt(curl, CURLOPT_URL, url.c_str())");
  Check(curl_easy_setopt(curl, CURLOPT_NOBODY, options_.fetch_file_info_head ? 1L : 0L),
        options_.fetch_file_info_head ? "curl_easy_setopt(curl, CURLOPT_NOBODY, 1L)"
                                      : "curl_easy_setopt(curl, CURLOPT_NOBODY, 0L)");
  Check(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L), "curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L)");
  SetTls(curl, "curl");
  Check(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.network_conn_timeout)),
        "curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options_->network_conn_timeout)");
  SetStallLimit(curl, "curl");
  Check(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DropBody),
        "curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, __WriteBodyCallback)");
  Check(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ParseHeader),
        "curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, __WriteHeaderCallback)");
  Check(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &info),
        "curl_easy_setopt(curl, CURLOPT_HEADERDATA, (void*)&fileInfo)");
  Check(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L), "curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L)");
  Check(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, AbortWhenStopped),
        "curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, AbortWhenStopped)");
  Check(curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop_), "curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop_)");
  if (!options_.proxy.empty()) {
    Check(curl_easy_setopt(curl, CURLOPT_PROXY, options_.proxy.c_str()),
          "curl_easy_setopt(curl, CURLOPT_PROXY, options_->proxy.c_str())");
  }
  curl_slist* headers = HeaderList(options_);
  if (headers) {
    Check(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers),
          "curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerChunk)");
  }
  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) {
    Say(FormatLine("curl_easy_perform failed, CURLcode: %ld(%s).\n", static_cast<long>(rc), curl_easy_strerror(rc)));
    return false;
  }
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  info.redirect_url = effective ? effective : "";
  long code = 0;
  const CURLcode info_rc = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  if (info_rc != CURLE_OK) {
    Say(FormatLine("Get CURLINFO_RESPONSE_CODE failed, CURLcode: %ld(%s).\n", static_cast<long>(info_rc),
                      curl_easy_strerror(info_rc)));
    return false;
  }
  if (code != 200 && code != 350) {
    Say(FormatLine("HTTP response code error, code: %ld.\n", code));
    return false;
  }
  return true;
}

Result EntryHandler::Run() {
  // A job runs once, from its start (MarkRunning): a stop or a pause asked
  // for before this thread got here is kept, not cleared.
  // However the job ends: no reporter left running, the state idle, waiters woken.
  struct JobEnd {
    EntryHandler& h;
    ~JobEnd() {
      h.StopReporters();
      h.manager_.reset();
      h.state_ = DownloadState::kIdle;
      h.stop_event_.Set();
    }
  } job_end{*this};
  if (stop_ || owner_.external_stop.IsSet()) return CANCELED;
  for (int round = 1;; ++round) {
    const Result result = RunRound();
    if (!file_changed_) return result;
    // The file changed on the server under this round: what was received
    // belongs to the old file, so it goes, and the job starts over.
    file_changed_ = false;
    manager_->Discard();
    manager_.reset();
    // (The round's end set stop_event_ to end its reporters: not a stop.)
    if (stop_ || owner_.external_stop.IsSet()) return CANCELED;
    if (round >= kMaxRounds) {
      Say("File keeps changing on the server.\n");
      return SLICE_DOWNLOAD_FAILED;
    }
    Say("File has changed on the server, starting over.\n");
    stop_event_.Clear();  // the round's reporters were ended through it
  }
}

Result EntryHandler::RunRound() {
  FileInfo info;
  int failures = 0;
  while (!FetchFileInfo(info)) {
    if (Stopped()) {
      // A job stopped while it asked for the file's size ends as cancelled,
      // at once: a retry would only be aborted too, and a caller must be able
      // to tell a cancel from a server that failed.
      Say("Fetch file size canceled.\n");
      return CANCELED;
    }
    Say("Fetching file size failed, retry...\n");
    if (++failures > options_.fetch_file_info_retry_times) {
      Say("Fetch file size failed.\n");
      return FETCH_FILE_INFO_FAILED;
    }
  }
  Say(FormatLine("File size: %lld.\n", static_cast<long long>(info.content_length)));
  if (info.content_length == 0) {
    return TargetFile::Create(base::fs::path(base::Utf8ToWide(owner_.path_)), 0) ? SUCCESSED
                                                                                           : CREATE_TARGET_FILE_FAILED;
  }
  redirect_url_ = info.redirect_url;
  validator_ = Validator(info.etag, info.last_modified);
  Say(FormatLine("Content MD5: %s.\n", info.content_md5.c_str()));
  Say(FormatLine("Redirect URL: %s.\n", info.redirect_url.c_str()));

  manager_ = std::make_unique<SliceManager>(
      options_, owner_.url_, owner_.path_, info.redirect_url,
      SliceManager::Environment{owner_.verbose, [this] { return Stopped(); }, {}});
  Result result = SUCCESSED;
  if (manager_->LoadIndex(info.content_length, info.content_md5, validator_) != SUCCESSED) {
    manager_->set_file_size(info.content_length);
    manager_->set_content_md5(info.content_md5);
    manager_->set_validator(validator_);
    result = manager_->MakeSlices(info.accepts_ranges);
  }
  if (result != SUCCESSED) return result;
  if (manager_->AllComplete()) {
    Say("All of slices have been downloaded.\n");
    return manager_->Finish(false);
  }
  return Transfer();
}

Result EntryHandler::StartSlice(Slice& slice, std::int64_t buffer, std::int64_t speed_limit) {
  slice.set_status(kSliceTransferring);
  slice.AllocateBuffer(buffer);
  // Until the transfer runs, every way out frees what was made for it.
  struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
  };
  struct BufferBack {
    Slice* slice;
    ~BufferBack() {
      if (slice) slice->FreeBuffer();
    }
  } buffer_back{&slice};
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  CURL* curl = easy.get();
  if (!curl) {
    Say("curl_easy_init failed.\n");
    return INIT_CURL_FAILED;
  }
  const std::int64_t from = slice.begin() + slice.written();
  const bool partial = from > 0 || (slice.end() >= 0 && slice.end() + 1 != manager_->file_size());
  Check(curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L), "curl_easy_setopt(curl_, CURLOPT_VERBOSE, 0L)");
  // The file-information request's effective URL when there was a redirect.
  Check(curl_easy_setopt(curl, CURLOPT_URL, redirect_url_.empty() ? owner_.url_.c_str() : redirect_url_.c_str()),
        "curl_easy_setopt(curl_, CURLOPT_URL, (redirect_url.length() > 0 ? redirect_url.c_str() : url.c_str()))");
  if (!options_.proxy.empty()) {
    Check(curl_easy_setopt(curl, CURLOPT_PROXY, options_.proxy.c_str()),
          "curl_easy_setopt(curl_, CURLOPT_PROXY, slice_manager_->options()->proxy.c_str())");
  }
  Check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L), "curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L)");
  Check(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L), "curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L)");
  SetTls(curl, "curl_");
  SetStallLimit(curl, "curl_");
  Check(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L), "curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 1L)");
  if (speed_limit > 0) {
    Check(curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(speed_limit)),
          "curl_easy_setopt(curl_, CURLOPT_MAX_RECV_SPEED_LARGE, (curl_off_t)max_speed)");
  }
  Check(curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 0L), "curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 0L)");
  // Large reads: every receive costs a system call (and a trip through
  // Wine's server), so fewer, bigger ones matter more than the memory.
  Check(curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer),
        "curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, kReceiveBuffer)");
  // If-Range makes a server that changed the file answer with the whole new
  // file (200) instead of a part of it, which ends this round (Run starts over).
  const std::string if_range = partial ? validator_ : std::string();
  auto owned_target = std::make_unique<WriteTarget>(
      WriteTarget{&slice, manager_->target_file(), [this](const std::string& text) { Say(text); },
                  {partial, from, slice.end(), if_range, manager_->file_size()}, {}, std::nullopt});
  WriteTarget* target = owned_target.get();
  Check(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, SliceWrite),
        "curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, __SliceWriteBodyCallback)");
  Check(curl_easy_setopt(curl, CURLOPT_WRITEDATA, target), "curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this)");
  Check(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, SliceHeader),
        "curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, __SliceWriteHeaderCallback)");
  Check(curl_easy_setopt(curl, CURLOPT_HEADERDATA, target), "curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this)");
  Check(curl_easy_setopt(curl, CURLOPT_PRIVATE, target), "curl_easy_setopt(curl_, CURLOPT_PRIVATE, this)");
  std::unique_ptr<curl_slist, SlistFree> headers(HeaderList(options_));
  if (!if_range.empty()) headers.reset(curl_slist_append(headers.release(), ("If-Range: " + if_range).c_str()));
  if (headers) {
    Check(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()),
          "curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, header_chunk_)");
  }

  CURLcode rc;
  if (slice.end() < 0) {
    Say(FormatLine("Slice<%d>, Range: %lld-INFINITE.\n", slice.index(), static_cast<long long>(from)));
    rc = curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(from));
    if (rc != CURLE_OK) Say(FormatLine("CURLOPT_RESUME_FROM_LARGE failed: %ld(%s).\n", static_cast<long>(rc), curl_easy_strerror(rc)));
  } else {
    const std::string range = std::to_string(from) + "-" + std::to_string(slice.end());
    Say(FormatLine("Slice<%d>, Range: %s.\n", slice.index(), range.c_str()));
    rc = curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    if (rc != CURLE_OK) {
      Say(FormatLine("CURLOPT_RANGE failed: %ld(%s).\n", static_cast<long>(rc), curl_easy_strerror(rc)));
      slice.set_status(kSliceFailed);
    }
  }
  if (rc != CURLE_OK) return SET_CURL_OPTION_FAILED;
  const CURLMcode added = curl_multi_add_handle(multi_, curl);
  if (added != CURLM_OK) {
    Say(FormatLine("curl_multi_add_handle failed: %ld(%s).\n", static_cast<long>(added), curl_multi_strerror(added)));
    return ADD_CURL_HANDLE_FAILED;
  }
  buffer_back.slice = nullptr;  // the transfer runs: its buffer stays
  transfers_[easy.release()] = ActiveTransfer{&slice, std::move(headers), std::move(owned_target)};
  return SUCCESSED;
}

void EntryHandler::CloseTransfer(Slice& slice) {
  for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
    if (it->second.slice != &slice) continue;
    const CURLMcode rc = curl_multi_remove_handle(multi_, it->first);
    if (rc != CURLM_OK) Say(FormatLine("curl_multi_remove_handle failed: %ld(%s).\n", static_cast<long>(rc), curl_multi_strerror(rc)));
    curl_easy_cleanup(it->first);
    transfers_.erase(it);  // its header list and write target go with it
    return;
  }
}

void EntryHandler::HandleFinished() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = transfers_.find(msg->easy_handle);
    if (it == transfers_.end()) continue;
    Slice& slice = *it->second.slice;
    const CURLcode rc = msg->data.result;
    WriteTarget* target = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &target);
    // An answer refused at its first body byte ends with a write error; one
    // without a body is judged now (a bodiless 503 or 404 must not pass for
    // the end of a file of unknown size) unless the transfer itself failed.
    const bool judged = target && target->verdict;
    if (target && (judged || rc == CURLE_OK)) JudgeOnce(*target);
    const SliceAnswer verdict = target && target->verdict ? *target->verdict : SliceAnswer::kAccept;
    if (verdict == SliceAnswer::kRangesIgnored) {
      ranges_ignored_ = true;  // not the slice's fault: the whole download changes form
      slice.set_status(kSliceFailed);
    } else if (verdict == SliceAnswer::kFileChanged) {
      file_changed_ = true;  // nothing received so far belongs to the new file
      slice.set_status(kSliceFailed);
    } else if (verdict != SliceAnswer::kAccept) {
      Say(FormatLine("Slice<%d> answer refused (%s): HTTP %ld, Content-Range: %s.\n", slice.index(),
                     std::string(SliceAnswerName(verdict)).c_str(), target->headers.answer.status,
                     target->headers.answer.content_range.c_str()));
      slice.set_status(kSliceFailed);
      slice.add_failure();
      retry_at_[&slice] = Clock::now() + SliceRetryDelay(slice.failures());
    } else if (rc != CURLE_OK) {
      Say(FormatLine("Slice<%d> download failed %ld(%s).\n", slice.index(), static_cast<long>(rc), curl_easy_strerror(rc)));
      slice.set_status(kSliceFailed);
      slice.add_failure();
      retry_at_[&slice] = Clock::now() + SliceRetryDelay(slice.failures());
    } else if (slice.end() < 0) {
      slice.set_status(kSliceFinishedUnknownEnd);
    } else if (slice.written() + slice.buffered() == slice.length()) {
      slice.set_status(kSliceComplete);
    } else {
      slice.set_status(kSliceFailed);
      slice.add_failure();
      retry_at_[&slice] = Clock::now() + SliceRetryDelay(slice.failures());
    }
    CloseTransfer(slice);
    manager_->CloseSlice(slice);
  }
}

Slice* EntryHandler::PickSlice() {
  const auto& slices = manager_->slices();
  std::vector<SliceState> states;
  states.reserve(slices.size());
  const auto now = Clock::now();
  for (const auto& s : slices) {
    const auto at = retry_at_.find(s.get());
    const bool backing_off = s->status() == kSliceFailed && at != retry_at_.end() && now < at->second;
    states.push_back({s->status(), s->failures(), backing_off});
  }
  const SlicePick pick = varlo::PickSlice(states, options_.slice_retry_times, manager_->file_size());
  backing_off_ = pick.action == SlicePick::kWait;
  switch (pick.action) {
    case SlicePick::kStart:
      return slices[pick.slice].get();
    case SlicePick::kRetry:
      Say(FormatLine("Re-download slice<%d>.\n", slices[pick.slice]->index()));
      return slices[pick.slice].get();
    case SlicePick::kMarkComplete:
      slices[pick.slice]->set_status(kSliceComplete);
      return nullptr;
    case SlicePick::kNothing:
    case SlicePick::kWait:
      break;
  }
  return nullptr;
}

void EntryHandler::StartReporters() {
  const std::int64_t total = manager_->file_size();
  if (owner_.on_progress_) {
    progress_thread_ = std::thread([this, total] {
      while (!stop_event_.WaitFor(std::chrono::milliseconds(500)) && !owner_.external_stop.IsSet()) {
        owner_.on_progress_(total, manager_ ? manager_->BytesPresent() : 0);
      }
    });
  }
  if (owner_.on_speed_) {
    speed_thread_ = std::thread([this, last = manager_->BytesPresent()]() mutable {
      while (!stop_event_.WaitFor(std::chrono::milliseconds(1000)) && !owner_.external_stop.IsSet()) {
        const std::int64_t now = manager_ ? manager_->BytesPresent() : last;
        if (now >= last) {
          owner_.on_speed_(now - last);
          last = now;
        }
      }
    });
  }
}

void EntryHandler::StopReporters() {
  stop_event_.Set();
  if (progress_thread_.joinable()) progress_thread_.join();
  if (speed_thread_.joinable()) speed_thread_.join();
}

Result EntryHandler::Transfer() {
  multi_ = curl_multi_init();
  if (!multi_) {
    Say("curl_multi_init failed.\n");
    return INIT_CURL_MULTI_FAILED;
  }
  // However the transfer ends: no slice transfer left, the multi handle gone.
  struct MultiEnd {
    EntryHandler& h;
    ~MultiEnd() {
      while (!h.transfers_.empty()) h.CloseTransfer(*h.transfers_.begin()->second.slice);
      curl_multi_cleanup(h.multi_);
      h.multi_ = nullptr;
    }
  } multi_end{*this};
  const auto& slices = manager_->slices();
  retry_at_.clear();
  backing_off_ = false;
  std::int64_t idle = 0;
  for (const auto& s : slices) idle += s->status() == kSliceIdle ? 1 : 0;
  const std::int64_t n = std::min<std::int64_t>(options_.thread_num, idle);
  const std::int64_t buffer = SliceBuffer(options_.disk_cache_size, n);
  const std::int64_t limit = options_.max_speed == -1 ? -1 : (n > 0 ? options_.max_speed / n : 0);
  Say(FormatLine("Disk cache per slice: %lld.\n", static_cast<long long>(buffer)));
  Say(FormatLine("Max speed per slice: %lld.\n", static_cast<long long>(limit)));
  if (options_.thread_num < 1 || n < 1) {
    Say("No available slice.\n");
    return UNKNOWN_ERROR;
  }
  for (int taken = 0; taken < options_.thread_num; ++taken) {
    Slice* slice = nullptr;
    for (const auto& s : slices) {
      if (s->status() == kSliceIdle) {
        slice = s.get();
        break;
      }
    }
    if (!slice) break;
    slice->set_status(kSliceChosen);
    const Result started = StartSlice(*slice, buffer, limit);
    if (started != SUCCESSED) {
      Say(FormatLine("Slice<%d> start downloading failed: %s.\n", slice->index(), std::string(ResultName(started)).c_str()));
      return started;
    }
    Say(FormatLine("Slice<%d> start downloading.\n", slice->index()));
  }
  StartReporters();
  manager_->StartHashing();

  long suggested = -1;
  curl_multi_timeout(multi_, &suggested);
  const long wait_ms = suggested < 1 ? 100 : (suggested < 2000 ? suggested : 1000);
  int running = 0;
  curl_multi_perform(multi_, &running);
  Say("Start downloading.\n");
  auto noted = Clock::now();

  bool failed_start_round = false;  // a start failed in this round
  for (;;) {
    while (paused_ && !stop_event_.WaitFor(std::chrono::milliseconds(50))) {
    }
    if (Stopped()) break;
    if (Clock::now() - noted >= std::chrono::milliseconds(options_.index_save_interval)) {
      manager_->FlushAll();
      manager_->SaveIndex();
      noted = Clock::now();
    }
    int numfds = 0;
    const CURLMcode polled = curl_multi_wait(multi_, nullptr, 0, static_cast<int>(wait_ms), &numfds);
    if (polled != CURLM_OK) {
      Say(FormatLine("curl_multi_fdset failed, code: %ld(%s).\n", static_cast<long>(polled), curl_multi_strerror(polled)));
      break;
    }
    curl_multi_perform(multi_, &running);
    if (running < options_.thread_num) {
      HandleFinished();
      if (file_changed_) {
        Say("File has changed on the server.\n");
        break;
      }
      if (ranges_ignored_) {
        // Fetch the whole file as one slice from its start, like a server
        // that says it takes no ranges.
        Say("Server ignores Range, downloading in one slice.\n");
        for (const auto& s : manager_->slices()) CloseTransfer(*s);
        ranges_ignored_ = false;
        retry_at_.clear();  // of slices that are gone
        const Result cut = manager_->MakeSlices(false);
        if (cut != SUCCESSED) return cut;
        manager_->StartHashing();
      }
      if (Slice* slice = PickSlice()) {
        const std::int64_t share = Running() + 1;
        const bool was_idle = Running() == 0;
        const Result started = StartSlice(*slice, SliceBuffer(options_.disk_cache_size, share),
                                          options_.max_speed == -1 ? -1 : options_.max_speed / share);
        // When nothing ran before, the start is said; a failed one counts
        // as a running transfer for one more round, so the loop goes on to
        // pick the slice again instead of ending with nothing running.
        if (started == SUCCESSED && was_idle) {
          curl_multi_perform(multi_, &running);
          Say(FormatLine("Slice<%d> start downloading.\n", slice->index()));
        } else if (started != SUCCESSED && was_idle) {
          Say(FormatLine("Slice<%d> start downloading failed: %s.\n", slice->index(), std::string(ResultName(started)).c_str()));
          failed_start_round = true;
        }
      }
    }
    const bool hold_for_failed_start = failed_start_round;
    failed_start_round = false;
    if (Running() == 0 && !paused_ && !hold_for_failed_start) {
      if (!backing_off_) break;
      // Nothing to wait on but a slice's back-off: a short sleep instead of
      // spinning (a stop still ends it at once).
      stop_event_.WaitFor(std::chrono::milliseconds(20));
    }
  }

  Say("Downloading end.\n");
  for (const auto& s : slices) CloseTransfer(*s);
  // Run starts over when the file changed: what is on disk belongs to the old one.
  if (file_changed_) {
    StopReporters();
    return SLICE_DOWNLOAD_FAILED;
  }
  // The job's last steps (the slices checked, the file's hash, the rename)
  // come before the stop event that ends the reporters: the hash check reads
  // that event as a stop.
  Result result = manager_->Finish(true);
  StopReporters();
  md5_ = result == SUCCESSED ? manager_->md5() : std::string();
  if (result != SUCCESSED && (stop_ || owner_.external_stop.IsSet())) result = CANCELED;
  if (result == SUCCESSED) Say("All success!\n");
  return result;
}

}  // namespace varlo
