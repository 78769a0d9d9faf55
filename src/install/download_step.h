// The install task's download stage from the inside: which component
// archives are already on disk, fetching the others one after another with
// the segmented downloader (restarted when the transfer stalls), the plain
// WinHTTP download when the downloader gives up, the MD5 check of every
// archive, and one overall progress figure.
//
// Threads: Download and the checks run on the install thread. The
// downloader's callbacks run on its job, progress and speed threads: the
// progress offset is an atomic shared by the speed thread (writer) and the
// progress thread (reader); the stall counters are touched only by the speed
// thread of the one running job. RunControl is changed from the front-end or
// IPC thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include "base/fs.h"
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/global_config.h"
#include "config/run_record.h"
#include "net/http_response.h"
#include "services/client_update_info.h"
#include "varlo/varlo.h"

namespace install {

// MD5 of a file as 32 upper-case hexadecimal digits; "null" when the file
// cannot be read. Compared with a component's md5 without regard to case.
std::string FileMd5(const base::fs::path& path);
bool SameMd5(const std::string& a, const std::string& b);

// <component_dir>\<name>.7z
base::fs::path ArchivePath(const std::wstring& component_dir, const data::Component& component);

// A disk with less free space than this is full for any download or unpack
// step (a slice's buffers, a file's first blocks).
inline constexpr std::uint64_t kLeastFreeBytes = 1u << 20;

// The bytes the components still need in `component_dir`: nothing for an
// archive that is there, the rest of its size for one whose download began
// (its temporary file holds the space of what it has).
std::uint64_t BytesStillToFetch(const std::vector<data::Component>& components, const std::wstring& component_dir);

// The drive a path lies on, as users name it ("C:\", "\\server\share\"),
// else the path itself.
std::wstring DriveOf(const std::wstring& path);

// True when every component's archive is there with the right MD5. An archive
// with another MD5 is deleted. Every component is examined.
bool CheckComponentCache(const std::vector<data::Component>& components, const std::wstring& component_dir);

// The user's control of the task: running, paused or stopped.
class RunControl {
 public:
  enum State : std::int32_t { kRunning = 0, kPaused = 1, kStopped = 2 };
  void Set(State state);
  State Get() const;
  // Waits while paused; false once stopped.
  bool WaitWhilePaused();
  // Waits `duration`, ending at once when the run is stopped; false when it
  // is stopped.
  bool WaitUnlessStopped(std::chrono::milliseconds duration);

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  State state_ = kRunning;
};

// The stall counters of the process (never reset between components).
struct StallCounters {
  std::int32_t stalls = 0;
  std::int32_t resumes = 0;
  std::int64_t last_speed = 0;
};
StallCounters& ProcessStallCounters();

struct StallActions {
  std::function<void()> restart;                    // stop the downloader
  std::function<void(std::int32_t)> pause_resume;   // pause, wait 1 s, resume (resume count given)
};

// One speed report (bytes in the last second). Thirty reports in a row
// without data pause and resume the job; the fourth time the attempt is
// restarted (returns true). Every fifth silent report moves `offset` up one
// percent, so the shown progress creeps while nothing arrives.
bool SpeedBasedRetryStrategy(StallCounters& counters, std::int64_t speed, std::atomic<double>& offset,
                             const StallActions& actions);

// Lets a progress report through at most every 0.5 s; the first call of all
// only starts the clock. One per process in the installer.
class ProgressThrottle {
 public:
  using Clock = std::function<std::int64_t()>;  // 100-ns ticks
  explicit ProgressThrottle(Clock now);
  bool Pass();

 private:
  Clock now_;
  std::mutex lock_;
  std::optional<std::int64_t> last_;
};

struct DownloadHooks {
  varlo::Varlo* downloader = nullptr;  // the task's current_download
  RunControl* control = nullptr;
  StallCounters* stalls = nullptr;
  // The plain download used when the downloader gives up (WinHTTP on Windows).
  std::function<net::HttpResponse(const std::string& url, const base::fs::path& path,
                                  std::function<void(double percent)> progress)>
      fallback;
  std::function<void(std::chrono::milliseconds)> sleep;
  // The proxy the system names for a URL ("" direct); unset: direct.
  std::function<std::string(const std::string& url)> proxy_for;
  // The CA file the downloader verifies its peers against, the one every
  // other request of the installer uses ("" the system's roots).
  std::string ca_file;
  // OnDownloadProgress of the task: the component's percent, size and type.
  std::function<void(double percent, std::uint64_t size, data::ComponentType type)> on_progress;
  // Sends the "paused" status once when a pause is pending (the task clears it).
  std::function<void()> paused_notice;
  // Sends the "active" status with 100.0 when every component is done.
  std::function<void()> all_done_notice;
  std::function<bool(const std::vector<base::fs::path>&)> wait_for_file_landed;
  // The free bytes of the component folder's drive; unset or nullopt:
  // unknown, nothing is checked.
  std::function<std::optional<std::uint64_t>()> free_bytes;
  int attempts = 15;
  std::chrono::milliseconds retry_wait{2000};
  std::chrono::milliseconds stall_pause{1000};
};

class ComponentDownload {
 public:
  ComponentDownload(const config::GlobalConfig& config, config::RunRecord& record, DownloadHooks hooks)
      : config_(config), record_(record), hooks_(std::move(hooks)) {}

  // Downloads and checks every component; false at the first failure (with
  // the exit code and details in the run's record). `finished_size` grows by each component's size.
  bool Download(const std::vector<data::Component>& components, std::uint64_t& finished_size);
  bool DoDownload(const base::fs::path& path, const data::Component& component);
  varlo::Result DownloadWithRetry(const base::fs::path& path, const data::Component& component);
  // Before the first download: enough space for what is still to fetch,
  // else the failure (exit 2) with one line naming drive, need and space.
  bool EnoughSpaceFor(const std::vector<data::Component>& components);

 private:
  const config::GlobalConfig& config_;
  config::RunRecord& record_;
  DownloadHooks hooks_;
  // After a failed attempt: the drive is full (a full disk does not heal in
  // the wait between attempts), logged once with what is still needed.
  bool DiskFull(const data::Component& current);

  std::string streamed_md5_;  // the downloader's digest of the last file it delivered
  bool disk_full_ = false;    // the last download stopped on a full disk
  // The components of the running Download (those there already count
  // nothing in what is still needed); null outside it.
  const std::vector<data::Component>* downloading_ = nullptr;
};

}  // namespace install
