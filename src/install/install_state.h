// The records an install task hands out: InstallState to the front-end,
// InstallerAppInstallState to the SDK process (IPC message 80001) and to the
// local install-state store. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "services/client_update_info.h"

namespace install {

// Task states (also InstallState::code).
enum TaskState : std::int32_t {
  kStateNone = 0,
  kStateStarted = 1,
  kStateDownloadStarted = 2,
  kStateDownloading = 3,
  kStateDownloadComplete = 4,
  kStateInstallStarted = 5,
  kStateInstalling = 6,
  kStateInstallEnded = 7,
  kStateComplete = 8,
  kStateFailed = 100,
  kStateCancelled = 101,
};

inline bool IsFinal(std::int32_t state) {
  return state == kStateComplete || state == kStateFailed || state == kStateCancelled;
}

struct InstallState {
  std::int32_t code = 0;
  std::optional<data::ComponentType> type;  // codes 3 and 6
  std::optional<double> percent;            // 0-100; codes 3 and 6
  std::optional<std::uint64_t> count;       // code 6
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
// only runs (install_action 1), else the app id; percent "%f" unless 0.
InstallerAppInstallState MakeAppInstallState(const std::string& status, double progress,
                                             const std::string& completed, const std::string& total,
                                             std::int32_t install_action, const std::string& sdk_product,
                                             const std::string& app_id, const std::string& rid);

// How a status is kept in the local install-state store: "Installed",
// "paused", or not at all.
std::optional<std::string> StoredStatus(const std::string& status);

}  // namespace install
