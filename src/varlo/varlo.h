// varlo::Varlo downloads one URL into one file over parallel byte-range
// slices on a single libcurl multi handle, buffering each slice in memory,
// resuming from its index after an interruption (SliceManager), reporting
// progress (every 500 ms) and speed (every 1000 ms) and ending with one Result.
//
// Threads: start/stop/pause/resume from any thread; the job runs on a thread
// of its own (std::async), the two reporters on theirs. Callbacks run on the
// job thread (result) and the reporter threads (progress, speed).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "varlo/options.h"
#include "varlo/result.h"
#include "varlo/slice_manager.h"
#include "varlo/stop_event.h"

namespace varlo {

using ResultCallback = std::function<void(Result)>;
using ProgressCallback = std::function<void(std::int64_t total, std::int64_t now)>;  // total -1: unknown
using SpeedCallback = std::function<void(std::int64_t bytes_per_second)>;

class EntryHandler;

// Where a download job is: none or finished, transferring, or paused.
enum class DownloadState : std::int32_t { kIdle = 0, kRunning = 1, kPaused = 2 };


class Varlo {
 public:
  Varlo();
  ~Varlo();
  Varlo(const Varlo&) = delete;
  Varlo& operator=(const Varlo&) = delete;

  Options options;
  Verbose verbose;  // receives every message; may be empty

  std::shared_future<Result> start(const std::string& url, const std::string& path, ResultCallback on_result = {},
                                   ProgressCallback on_progress = {}, SpeedCallback on_speed = {});
  void stop();
  void pause();
  void resume();
  // 0 idle, 1 running, 2 paused.
  DownloadState state() const;
  // With options.md5_while_downloading: the MD5 (lower-case hex) of the file
  // the last job completed, "" when it did not complete or hashing failed.
  // Read after the job's future is ready.
  std::string md5() const;

  // Set by the owner to stop every job from outside (for instance at exit).
  StopEvent external_stop;

 private:
  friend class EntryHandler;
  std::string url_, path_;
  ResultCallback on_result_;
  ProgressCallback on_progress_;
  SpeedCallback on_speed_;
  std::shared_ptr<EntryHandler> job_;
  std::shared_future<Result> job_future_;
};

// The URL without leading and trailing blanks.
std::string TrimUrl(const std::string& url);
// The absolute target path, or empty when the file name part is empty or
// holds one of " * / : < > ? \ |.
std::string CheckTargetPath(const std::string& path);

}  // namespace varlo
