// The process-wide log: one plain-text file, appended to across runs, fed by
// a queue that a writer thread drains, so logging never waits for the disk.
//
// Line format: "[MM-DD hh:mm:ss.mmm] [pid.tid][function]: message".
//
// Threads: any thread may log; the message is formatted under the queue lock,
// so lines never interleave. Only the writer thread touches the file, except
// Stop(), which runs after the writer has been joined, and Flush(), which
// writes under the queue lock as the writer does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include "base/fs.h"
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/append_file.h"
#include "base/format.h"
#include "base/thread_info.h"

namespace base {

// Where a log call stands in the source. Only `function` reaches the file.
struct LogSite {
  int line;
  int severity;  // kLogInfo for ordinary messages, kLogError for failures
  const char* file;
  const char* function;
};
inline constexpr int kLogInfo = 8;
inline constexpr int kLogError = 10;

class Logger {
 public:
  // The process's logger. Tests may build loggers of their own.
  static Logger& Instance();
  Logger() = default;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  ~Logger() { Stop(); }

  // Creates `folder` (replacing a file of that name), opens `folder`/`name`.log
  // for appending, starts the writer and queues the start banner. Once per
  // process; later calls do nothing. A file that cannot be opened leaves the
  // logger running without output.
  void Start(const base::fs::path& folder, std::string_view name);
  // Queues the end banner, lets the writer drain the queue and closes the file.
  // Lines logged afterwards are dropped.
  void Stop();
  // Writes what is queued, on the caller's thread, before it returns. The
  // crash handlers call it: the process ends right after them, before the
  // writer would get to their line. Gives up after about a second when the
  // queue lock cannot be had (a thread that crashed while logging holds it).
  void Flush();

  bool enabled() const { return enabled_.load(std::memory_order_acquire); }
  const base::fs::path& path() const { return path_; }

  template <typename... Args>
  void Log(const LogSite& site, std::uint32_t thread_id, std::string_view fmt, const Args&... args) {
    if (!enabled()) return;
    std::lock_guard lock(mutex_);
    queue_.push_back(Line(site.function, thread_id, Format(fmt, args...)));
    ready_.notify_one();
  }

  // "[MM-DD hh:mm:ss.mmm] " in local time.
  static std::string TimePrefix();

 private:
  std::string Line(std::string_view function, std::uint32_t thread_id, const std::string& message) const;
  void QueueRaw(std::string line);
  void WriterLoop();
  // Writes and drops every queued line; the caller holds mutex_.
  void WriteQueued();

  std::atomic<bool> enabled_{false};
  std::once_flag started_;
  base::fs::path path_;
  AppendFile file_;
  std::mutex mutex_;  // guards queue_
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  std::thread writer_;
  std::uint32_t process_id_ = 0;
};

inline constexpr std::size_t kLogValueLimit = 4096;

// The process log: `folder`\`name`.log (the installer uses the product
// temporary folder and "quillon_install"). Once per process.
inline void LogStart(const base::fs::path& folder, std::string_view name) {
  Logger::Instance().Start(folder, name);
}
inline void LogStop() { Logger::Instance().Stop(); }
inline void LogFlush() { Logger::Instance().Flush(); }

// A value as it may stand in a log line: up to `limit` bytes (never cutting a
// UTF-8 sequence), then "… N more bytes". Request and answer bodies, and the
// event values that carry them, may be large or hold what belongs in no log.
std::string CutForLog(std::string_view text, std::size_t limit = kLogValueLimit);

}  // namespace base

#define ZV_LOG_AT(severity, ...)                                                                   \
  ::base::Logger::Instance().Log(::base::LogSite{__LINE__, severity, __FILE__, __func__},          \
                                 ::base::CurrentThreadId(), __VA_ARGS__)
#define ZV_LOG(...) ZV_LOG_AT(::base::kLogInfo, __VA_ARGS__)
#define ZV_LOG_ERROR(...) ZV_LOG_AT(::base::kLogError, __VA_ARGS__)
