#include "telemetry/sdk_log.h"
#include "base/move_file.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/thread_info.h"
#include "base/whole_file.h"

namespace telemetry {
namespace {

// Owns copies of its strings, since the writer uses them after the caller's have gone. Time and
// thread id are taken by the caller for the same reason: on the writer they would be wrong.
struct Record {
  int level;
  std::string source;
  std::string function;
  int line;
  std::uint32_t thread;
  std::string time;
  std::string message;
};

std::string LocalTime() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Both parts come from the same reading of the clock, so seconds and milliseconds agree: a count
  // of 1234567 ms gives 567 here.
  const int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm t{};
#ifdef _WIN32
  localtime_s(&t, &seconds);
#else
  localtime_r(&seconds, &t);
#endif
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 print as 2026-01.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, millis);
  return text;
}

const char* LevelName(int level) {
  switch (level) {
    case 2: return "Warn";
    case 3: return "Error";
    default: return "Info";
  }
}

// __FILE__ may hold a path with either separator; "src\a/b.cpp" gives "b.cpp", and a name without
// one is returned whole.
std::string BaseName(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

class SdkLogger {
 public:
  // A quick look without the lock, so the answer may be out of date at once; Write checks the real
  // conditions again under the lock.
  bool writing() const { return writing_.load(std::memory_order_relaxed); }

  void Configure(bool enabled, const base::fs::path& file) {
    std::lock_guard guard(lock_);
    enabled_ = enabled;
    writing_ = enabled && !file.empty();
    file_ = file;
    // After a shutdown (a finished SDK in a test program) a new start may
    // begin a new file.
    if (shut_down_ && !writer_.joinable()) shut_down_ = false;
    if (shut_down_) writing_ = false;
  }

  void Write(Record record) {
    std::unique_lock guard(lock_);
    if (!enabled_ || shut_down_ || file_.empty()) return;
    if (!writer_.joinable()) {
      out_ = std::make_unique<base::CFile>(file_, "ab");
      writer_ = std::thread([this] { Run(); });
      queue_.push_back(Record{0, __FILE__, "Vexlor::Logger::Start", __LINE__, base::CurrentThreadId(), LocalTime(),
                              "Start..."});
    }
    queue_.push_back(std::move(record));
    wake_.notify_one();
  }

  void Shutdown() {
    {
      std::lock_guard guard(lock_);
      if (shut_down_) return;
      shut_down_ = true;
      writing_ = false;
      wake_.notify_one();
    }
    // Joined without lock_, because the writer needs it to take the last batch. If no message was
    // ever accepted there is no thread, and no file.
    if (writer_.joinable()) writer_.join();
  }

 private:
  void Run() {
    std::unique_lock guard(lock_);
    for (;;) {
      wake_.wait_for(guard, std::chrono::seconds(1), [this] { return !queue_.empty() || shut_down_; });
      std::deque<Record> batch;
      batch.swap(queue_);
      const bool last = shut_down_;
      guard.unlock();
      for (const Record& r : batch) {
        char head[256];
        std::snprintf(head, sizeof head, " [tid=%u][%s][%s:%s@:%d] ", static_cast<unsigned>(r.thread),
                      LevelName(r.level), BaseName(r.source).c_str(), r.function.c_str(), r.line);
        if (*out_) out_->Write(r.time + head + r.message + "\n");
      }
      if (*out_) {
        if (last) out_->Write(LocalTime() + " End...\n");
        std::fflush(out_->get());
      }
      Rotate(last);
      guard.lock();
      if (last && queue_.empty()) break;
    }
  }

  // A file past the limit becomes "<name>.bak"; the old backup goes.
  void Rotate(bool closing) {
    if (!*out_) return;
    const std::uintmax_t position = out_->Size().value_or(0);
    if (position <= kSdkLogRotateBytes) {
      if (closing) out_->Close();
      return;
    }
    out_->Close();
    base::fs::path backup = file_;
    backup += L".bak";
    base::MoveFileReplacing(file_, backup);
    if (!closing) out_ = std::make_unique<base::CFile>(file_, "ab");
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Record> queue_;
  std::thread writer_;
  std::unique_ptr<base::CFile> out_;  // made with the writer thread
  base::fs::path file_;  // none until configured: nothing is written
  bool enabled_ = true;
  std::atomic<bool> writing_{false};  // enabled, configured with a file, not shut down
  bool shut_down_ = false;
};

SdkLogger& Logger() {
  static auto* logger = new SdkLogger;  // never destroyed: late threads may still log
  return *logger;
}

}  // namespace

void SdkLogConfigure(bool enabled, const base::fs::path& file) { Logger().Configure(enabled, file); }

void SdkLogWrite(int level, const char* source_file, const char* function, int line, const std::string& message) {
  // Comes before the writing() test, so errors reach the installer's log even with this log off.
  // The message is an argument and not the format, so braces in it are plain text.
  if (level >= 3) {
    base::Logger::Instance().Log({line, base::kLogError, source_file, function}, base::CurrentThreadId(),
                                 "[vexlor] {}", message);
  }
  if (!Logger().writing()) return;  // nothing is written: no record, no time stamp
  Logger().Write(Record{level, source_file, function, line, base::CurrentThreadId(), LocalTime(), message});
}

bool SdkLogEnabled() { return Logger().writing(); }

void SdkLogShutdown() { Logger().Shutdown(); }

}  // namespace telemetry
