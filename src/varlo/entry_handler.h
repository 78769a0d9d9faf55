// One download job: the file-information request, resume or fresh slices,
// the multi-handle transfer loop with its slice picking, the periodic flush
// and index save, and finishing. Runs on the job thread; stop, pause and
// resume come from other threads through atomics and the stop event.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "varlo/answer_headers.h"
#include "varlo/slice_manager.h"
#include "varlo/stop_event.h"
#include "varlo/varlo.h"

namespace varlo {

struct WriteTarget;  // what a slice transfer's callbacks write to (entry_handler.cpp)

class EntryHandler {
 public:
  explicit EntryHandler(Varlo& owner);
  ~EntryHandler();

  // Marks the job running before its thread starts, so that a start() right
  // after this one answers ALREADY_DOWNLOADING.
  void MarkRunning() { state_ = DownloadState::kRunning; }
  // The job: rounds of RunRound, a new one when the file changed on the
  // server under the last (at most three).
  Result Run();
  void Stop();
  void Pause() {
    if (state_ == DownloadState::kRunning) {
      paused_ = true;
      state_ = DownloadState::kPaused;
    }
  }
  void Resume() {
    if (state_ == DownloadState::kPaused) {
      paused_ = false;
      state_ = DownloadState::kRunning;
    }
  }
  DownloadState state() const { return state_; }
  // The finished file's MD5 when the job hashed it while downloading ("" else);
  // read once Run has returned.
  const std::string& md5() const { return md5_; }

 private:
  void Say(const std::string& text) const;
  // Writes libcurl's refusal of an option (`call` names it) and goes on.
  void Check(CURLcode rc, const char* call) const;
  void SetTls(CURL* curl, const char* handle) const;
  void SetStallLimit(CURL* curl, const char* handle) const;
  bool Stopped() const;
  bool FetchFileInfo(FileInfo& info);
  Result RunRound();
  Result Transfer();
  Result StartSlice(Slice& slice, std::int64_t buffer, std::int64_t speed_limit);
  void CloseTransfer(Slice& slice);
  void HandleFinished();
  Slice* PickSlice();
  int Running() const { return static_cast<int>(transfers_.size()); }
  void StartReporters();
  void StopReporters();

  Varlo& owner_;
  const Options& options_;
  std::unique_ptr<SliceManager> manager_;
  std::string md5_;
  std::string redirect_url_;
  bool ranges_ignored_ = false;  // job thread only
  bool file_changed_ = false;    // job thread only: a slice saw the file change
  // Job thread only: when each failed slice may be asked again (its back-off),
  // and whether the last pick waited for one.
  std::map<const Slice*, std::chrono::steady_clock::time_point> retry_at_;
  bool backing_off_ = false;
  std::string validator_;        // of the file being fetched; sent as If-Range
  CURLM* multi_ = nullptr;
  CURL* info_handle_ = nullptr;
  struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  // A running slice transfer and what it owns; its easy handle is the key.
  struct ActiveTransfer {
    Slice* slice = nullptr;
    std::unique_ptr<curl_slist, SlistFree> headers;
    std::unique_ptr<WriteTarget> target;
  };
  std::map<CURL*, ActiveTransfer> transfers_;  // running slice transfers by easy handle
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<DownloadState> state_{DownloadState::kIdle};
  StopEvent stop_event_;
  std::thread progress_thread_, speed_thread_;
};

}  // namespace varlo
