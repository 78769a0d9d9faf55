#include "base/log.h"

#include "base/long_path.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/file_util.h"

namespace base {
namespace {
constexpr std::string_view kRule = "=================================================================";
}

Logger& Logger::Instance() {
  // Never destroyed: threads may still log while static destructors run.
  static Logger* logger = new Logger();
  return *logger;
}

std::string Logger::TimePrefix() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char text[32];
  const size_t n = std::strftime(text, sizeof text, "%m-%d %H:%M:%S", &local);
  // strftime returns the length it wrote, so the milliseconds land right after the seconds, padded
  // to three digits: 7 becomes ".007".
  std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(millis));
  return Format("[{}] ", text);
}

std::string Logger::Line(std::string_view function, std::uint32_t thread_id,
                         const std::string& message) const {
  // TimePrefix already ends with a blank, so the format has none after the first field.
  return Format("{}[{}.{}][{}]: {}", TimePrefix(), process_id_, thread_id, function, message);
}

void Logger::Start(const base::fs::path& folder, std::string_view name) {
  std::call_once(started_, [&] {
    namespace fs = base::fs;
    std::error_code ec;
    // A deep temporary folder (a long user name, a redirected profile) may
    // pass 260 characters: such paths are used in their extended form.
    const fs::path where = LongPathForm(folder);
    if (fs::exists(where, ec) && !fs::is_directory(where, ec)) {
      RemoveAllWithRetry(where);
    }
    fs::create_directories(where, ec);
    path_ = folder / (Utf8ToWide(name) + L".log");
    // Only where its path says: a link planted at the log's name (or on the
    // way) leaves the run without a log rather than appending elsewhere.
    file_.Open(LongPathForm(path_));
    process_id_ = CurrentProcessId();
    enabled_.store(true, std::memory_order_release);
    writer_ = std::thread([this] { WriterLoop(); });
    QueueRaw(Format("\n\n{}\n{} log start", kRule, TimePrefix()));
  });
}

void Logger::QueueRaw(std::string line) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(line));
  ready_.notify_one();
}

void Logger::WriteQueued() {
  while (!queue_.empty()) {
    queue_.front() += '\n';
    file_.Write(queue_.front());
    queue_.pop_front();
  }
}

void Logger::WriterLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return !queue_.empty() || !enabled(); });
    WriteQueued();
    if (!enabled()) return;
  }
}

void Logger::Flush() {
  if (!enabled()) return;
  std::unique_lock lock(mutex_, std::defer_lock);
  for (int tries = 0; !lock.try_lock(); ++tries) {
    if (tries == 100) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  WriteQueued();
}

void Logger::Stop() {
  if (!enabled()) return;
  // The banner goes in while the flag is still up, which makes it part of the writer's last drain.
  if (file_.is_open()) QueueRaw(Format("{} log end\n{}", TimePrefix(), kRule));
  {
    // Changing the flag under the mutex keeps the writer from testing the old value, missing the
    // notification and then sleeping for good.
    std::lock_guard lock(mutex_);
    enabled_.store(false, std::memory_order_release);
  }
  ready_.notify_all();
  if (writer_.joinable()) writer_.join();
  file_.Close();
}

// The loop looks at the first byte to be dropped: while that is a continuation byte (10xxxxxx),
// the cut moves left. Text longer than the limit guarantees that text[end] exists.
std::string CutForLog(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  // Back to the start of a UTF-8 sequence, so the kept part stays valid text.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\u2026 " + std::to_string(text.size() - end) + " more bytes";
}

}  // namespace base
