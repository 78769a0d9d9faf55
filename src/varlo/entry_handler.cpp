#include "varlo/entry_handler.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "base/text.h"

namespace varlo {
namespace {

// Measured on loopback under Wine: receive buffers of 512 KiB beat both
// 128 KiB (more receives, each a trip through Wine's server) and 2 MiB
// (the data no longer sits in the CPU cache when it is copied on).
constexpr long kReceiveBuffer = 512 * 1024;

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

size_t ParseHeader(char* data, size_t size, size_t count, void* user) {
  auto* info = static_cast<FileInfo*>(user);
  const std::string line(data, size * count);
  const size_t colon = line.find(": ");
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 2);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    if (name == "content-length") {
      try {
        info->content_length = std::stoll(value);
      } catch (const std::exception&) {
        info->content_length = -1;
      }
    } else if (name == "content-md5") {
      info->content_md5 = value;
    } else if (name == "accept-ranges") {
      std::string lower = value;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower == "none") info->accepts_ranges = false;
    }
  }
  return size * count;
}

int AbortWhenStopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

struct WriteTarget {
  Slice* slice;
  TargetFile* file;
  bool partial = false;         // the request asked for part of the file
  long status = 0;              // of the last response's status line
  bool ranges_ignored = false;  // a partial request got the whole file (200)
};

size_t SliceHeader(char* data, size_t size, size_t count, void* user) {
  auto* target = static_cast<WriteTarget*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    const size_t blank = line.find(' ');
    if (blank != std::string::npos) target->status = std::strtol(line.c_str() + blank + 1, nullptr, 10);
  }
  return size * count;
}

size_t SliceWrite(char* data, size_t size, size_t count, void* user) {
  auto* target = static_cast<WriteTarget*>(user);
  // A server that ignores Range sends the file from its start: writing that
  // at this slice's offset would corrupt the file.
  if (target->partial && target->status == 200) {
    target->ranges_ignored = true;
    return 0;
  }
  const auto length = static_cast<std::int64_t>(size * count);
  return target->slice->OnData(target->file, data, length) ? size * count : 0;
}

// Peer verification is never switched off; a configured CA file is the trust anchor.
void SetTls(CURL* curl, const Options& o) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (!o.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, o.ca_file.c_str());
}

curl_slist* HeaderList(const Options& o) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : o.http_headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  return list;
}

}  // namespace

EntryHandler::EntryHandler(Varlo& owner) : owner_(owner), options_(owner.options) {}

EntryHandler::~EntryHandler() {
  StopReporters();
  if (info_handle_) curl_easy_cleanup(info_handle_);
}

void EntryHandler::Say(const std::string& text) const {
  if (owner_.verbose) owner_.verbose(text);
}

bool EntryHandler::Stopped() const { return stop_event_.IsSet() || owner_.external_stop.IsSet(); }

void EntryHandler::Stop() {
  // The file-information request sees stop_ in its progress callback and
  // aborts at once; no option is changed on a handle another thread performs.
  stop_ = true;
  stop_event_.Set();
  state_ = 0;
}

bool EntryHandler::FetchFileInfo(FileInfo& info) {
  if (!info_handle_) info_handle_ = curl_easy_init();
  if (!info_handle_) return false;
  CURL* curl = info_handle_;
  curl_easy_reset(curl);
  info = FileInfo{};
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, owner_.url_.c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, options_.fetch_file_info_head ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  SetTls(curl, options_);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.network_conn_timeout));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DropBody);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ParseHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &info);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, AbortWhenStopped);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop_);
  if (!options_.proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, options_.proxy.c_str());
  curl_slist* headers = HeaderList(options_);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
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
  stop_event_.Clear();
  stop_ = false;
  paused_ = false;
  state_ = 1;

  FileInfo info;
  int failures = 0;
  while (!FetchFileInfo(info)) {
    if (Stopped()) {
      // A job stopped while it asked for the file's size ends as cancelled,
      // at once: a retry would only be aborted too, and a caller must be able
      // to tell a cancel from a server that failed.
      Say("Fetch file size canceled.\n");
      state_ = 0;
      stop_event_.Set();
      return CANCELED;
    }
    Say("Fetching file size failed, retry...\n");
    if (++failures > options_.fetch_file_info_retry_times) {
      Say("Fetch file size failed.\n");
      state_ = 0;
      stop_event_.Set();
      return FETCH_FILE_INFO_FAILED;
    }
  }
  Say(FormatLine("File size: %lld.\n", static_cast<long long>(info.content_length)));
  if (info.content_length == 0) {
    state_ = 0;
    stop_event_.Set();
    return TargetFile::Create(std::filesystem::path(base::Utf8ToWide(owner_.path_)), 0) ? SUCCESSED
                                                                                           : CREATE_TARGET_FILE_FAILED;
  }
  redirect_url_ = info.redirect_url;
  Say(FormatLine("Content MD5: %s.\n", info.content_md5.c_str()));
  Say(FormatLine("Redirect URL: %s.\n", info.redirect_url.c_str()));

  manager_ = std::make_unique<SliceManager>(
      options_, owner_.url_, owner_.path_, info.redirect_url,
      SliceManager::Environment{owner_.verbose, [this] { return Stopped(); }, {}});
  Result result = SUCCESSED;
  if (manager_->LoadIndex(info.content_length, info.content_md5) != SUCCESSED) {
    manager_->set_file_size(info.content_length);
    manager_->set_content_md5(info.content_md5);
    result = manager_->MakeSlices(info.accepts_ranges);
  }
  if (result == SUCCESSED) {
    if (manager_->AllComplete()) {
      Say("All of slices have been downloaded.\n");
      result = manager_->Finish(false);
    } else {
      result = Transfer();
    }
  }
  state_ = 0;
  stop_event_.Set();
  StopReporters();
  manager_.reset();
  return result;
}

Result EntryHandler::StartSlice(Slice& slice, std::int64_t buffer, std::int64_t speed_limit) {
  slice.set_status(kSliceTransferring);
  slice.AllocateBuffer(buffer);
  CURL* curl = curl_easy_init();
  if (!curl) {
    Say("curl_easy_init failed.\n");
    slice.FreeBuffer();
    return INIT_CURL_FAILED;
  }
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  // The file-information request's effective URL when there was a redirect.
  curl_easy_setopt(curl, CURLOPT_URL, redirect_url_.empty() ? owner_.url_.c_str() : redirect_url_.c_str());
  if (!options_.proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, options_.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  SetTls(curl, options_);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options_.min_speed == -1 ? 0L : static_cast<long>(options_.min_speed));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                   options_.min_speed == -1 ? 0L : static_cast<long>(options_.min_speed_duration));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
  if (speed_limit > 0) curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(speed_limit));
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 0L);
  // Large reads: every receive costs a system call (and a trip through
  // Wine's server), so fewer, bigger ones matter more than the memory.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  auto* target = new WriteTarget{&slice, manager_->target_file()};
  target->partial = slice.begin() + slice.written() > 0 ||
                    (slice.end() >= 0 && slice.end() + 1 != manager_->file_size());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, SliceWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, target);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, SliceHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, target);
  curl_easy_setopt(curl, CURLOPT_PRIVATE, target);
  curl_slist* headers = HeaderList(options_);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  const std::int64_t from = slice.begin() + slice.written();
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
  if (rc != CURLE_OK) {
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    delete target;
    slice.FreeBuffer();
    return SET_CURL_OPTION_FAILED;
  }
  const CURLMcode added = curl_multi_add_handle(multi_, curl);
  if (added != CURLM_OK) {
    Say(FormatLine("curl_multi_add_handle failed: %ld(%s).\n", static_cast<long>(added), curl_multi_strerror(added)));
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    delete target;
    slice.FreeBuffer();
    return ADD_CURL_HANDLE_FAILED;
  }
  transfers_[curl] = {&slice, headers};
  return SUCCESSED;
}

void EntryHandler::CloseTransfer(Slice& slice) {
  for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
    if (it->second.slice != &slice) continue;
    const CURLMcode rc = curl_multi_remove_handle(multi_, it->first);
    if (rc != CURLM_OK) Say(FormatLine("curl_multi_remove_handle failed: %ld(%s).\n", static_cast<long>(rc), curl_multi_strerror(rc)));
    WriteTarget* target = nullptr;
    curl_easy_getinfo(it->first, CURLINFO_PRIVATE, &target);
    curl_slist_free_all(it->second.headers);
    curl_easy_cleanup(it->first);
    delete target;
    transfers_.erase(it);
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
    if (target && target->ranges_ignored) {
      ranges_ignored_ = true;  // not the slice's fault: the whole download changes form
      slice.set_status(kSliceFailed);
    } else if (rc != CURLE_OK) {
      Say(FormatLine("Slice<%d> download failed %ld(%s).\n", slice.index(), static_cast<long>(rc), curl_easy_strerror(rc)));
      slice.set_status(kSliceFailed);
      slice.add_failure();
    } else if (slice.end() < 0) {
      slice.set_status(kSliceFinishedUnknownEnd);
    } else if (slice.written() + slice.buffered() == slice.length()) {
      slice.set_status(kSliceComplete);
    } else {
      slice.set_status(kSliceFailed);
      slice.add_failure();
    }
    CloseTransfer(slice);
    manager_->CloseSlice(slice);
  }
}

Slice* EntryHandler::PickSlice() {
  const auto& slices = manager_->slices();
  for (const auto& s : slices) {
    if (s->status() == kSliceIdle) return s.get();
  }
  for (const auto& s : slices) {
    if (s->status() == kSliceFailed) {
      if (s->failures() < options_.slice_retry_times) {
        Say(FormatLine("Re-download slice<%d>.\n", s->index()));
        return s.get();
      }
      return nullptr;
    }
  }
  for (const auto& s : slices) {
    if (s->status() == kSliceTransferring) return nullptr;
  }
  for (const auto& s : slices) {
    if (s->status() != kSliceFinishedUnknownEnd) continue;
    bool all_complete = true;
    for (const auto& other : slices) all_complete &= other->status() == kSliceComplete || other.get() == s.get();
    if (manager_->file_size() < 0 || all_complete) {
      s->set_status(kSliceComplete);
      return nullptr;
    }
    Say(FormatLine("Re-download slice<%d>.\n", s->index()));
    return s.get();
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
  const auto& slices = manager_->slices();
  std::int64_t idle = 0;
  for (const auto& s : slices) idle += s->status() == kSliceIdle ? 1 : 0;
  const std::int64_t n = std::min<std::int64_t>(options_.thread_num, idle);
  const std::int64_t buffer = SliceBuffer(options_.disk_cache_size, n);
  const std::int64_t limit = options_.max_speed == -1 ? -1 : (n > 0 ? options_.max_speed / n : 0);
  Say(FormatLine("Disk cache per slice: %lld.\n", static_cast<long long>(buffer)));
  Say(FormatLine("Max speed per slice: %lld.\n", static_cast<long long>(limit)));
  if (options_.thread_num < 1 || n < 1) {
    Say("No available slice.\n");
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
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
      for (const auto& s : slices) CloseTransfer(*s);
      curl_multi_cleanup(multi_);
      multi_ = nullptr;
      return started;
    }
    Say(FormatLine("Slice<%d> start downloading.\n", slice->index()));
  }
  StartReporters();

  long suggested = -1;
  curl_multi_timeout(multi_, &suggested);
  const long wait_ms = suggested < 1 ? 100 : (suggested < 2000 ? suggested : 1000);
  int running = 0;
  curl_multi_perform(multi_, &running);
  Say("Start downloading.\n");
  auto noted = Clock::now();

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
      if (ranges_ignored_) {
        // Fetch the whole file as one slice from its start, like a server
        // that says it takes no ranges.
        Say("Server ignores Range, downloading in one slice.\n");
        for (const auto& s : manager_->slices()) CloseTransfer(*s);
        ranges_ignored_ = false;
        const Result cut = manager_->MakeSlices(false);
        if (cut != SUCCESSED) {
          curl_multi_cleanup(multi_);
          multi_ = nullptr;
          return cut;
        }
      }
      if (Slice* slice = PickSlice()) {
        const std::int64_t share = Running() + 1;
        const bool was_idle = Running() == 0;
        const Result started = StartSlice(*slice, SliceBuffer(options_.disk_cache_size, share),
                                          options_.max_speed == -1 ? -1 : options_.max_speed / share);
        if (started == SUCCESSED) {
          if (was_idle) curl_multi_perform(multi_, &running);
          Say(FormatLine("Slice<%d> start downloading.\n", slice->index()));
        } else {
          Say(FormatLine("Slice<%d> start downloading failed: %s.\n", slice->index(), std::string(ResultName(started)).c_str()));
        }
      }
    }
    if (Running() == 0 && !paused_) break;
  }

  Say("Downloading end.\n");
  for (const auto& s : slices) CloseTransfer(*s);
  StopReporters();
  Result result = manager_->Finish(true);
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
  if (result != SUCCESSED && (stop_ || owner_.external_stop.IsSet())) result = CANCELED;
  if (result == SUCCESSED) Say("All success!\n");
  return result;
}

}  // namespace varlo
