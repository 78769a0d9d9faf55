// The records an install task hands out: InstallState to the front-end,
// InstallerAppInstallState to the SDK process (IPC message 80001) and to the
// local install-state store. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/install_choices.h"
#include "services/client_update_info.h"

namespace install {

// Task states (also InstallState::code). A run goes through them in this
// order and ends in one of the last three (IsFinal). The numbers are the
// wire's (the stage events carry them): 0 to 8 in this order, then 100 and
// 101.
enum class TaskState : std::int32_t {
  kNone = 0,
  kStarted,
  kDownloadStarted,  // the download stage
  kDownloading,
  kDownloadComplete,
  kInstallStarted,  // the install stage: the components' setup programs run
  kInstalling,
  kInstallEnded,
  kComplete,  // 8
  kFailed = 100,
  kCancelled,
};
static_assert(static_cast<int>(TaskState::kComplete) == 8 && static_cast<int>(TaskState::kCancelled) == 101);

inline bool IsFinal(TaskState state) {
  return state == TaskState::kComplete || state == TaskState::kFailed || state == TaskState::kCancelled;
}

struct InstallState {
  TaskState code = TaskState::kNone;
  std::optional<data::ComponentType> type;  // kDownloading and kInstalling
  std::optional<double> percent;            // 0-100; kDownloading and kInstalling
  std::optional<std::uint64_t> count;       // kInstalling
};

struct InstallerAppInstallState {
  std::string pkgname;
  std::string actualPkgname;
  std::string percent;
  std::string status;
  std::string completedLength;
  std::string totalLength;
  std::string downloadSpeed;
  bool engineProgress = false;
  std::optional<std::string> engine_name;
  std::optional<std::int32_t> gameType;
  std::optional<bool> installing_market;
  std::optional<std::int64_t> last_modify_utc_ms;
  std::optional<std::string> source;
  std::optional<std::int32_t> code;
  std::optional<std::int32_t> notify_source;
  std::optional<std::string> recommend_id;
  std::optional<nlohmann::json> progress_info;
  std::optional<bool> first_launch;
  std::optional<nlohmann::json> applet_report_info;

  // Absent optional members are not written.
  nlohmann::json ToJson() const;
};

// The record the installer sends: pkgname from the SDK product for download-
// only runs, else the app id; percent "%f" unless 0.
InstallerAppInstallState MakeAppInstallState(const std::string& status, double progress,
                                             const std::string& completed, const std::string& total,
                                             base::InstallAction install_action, const std::string& sdk_product,
                                             const std::string& app_id, const std::string& rid);

// How a status is kept in the local install-state store: "Installed",
// "paused", or not at all.
std::optional<std::string> StoredStatus(const std::string& status);

}  // namespace install
