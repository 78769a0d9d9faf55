#include "install/install_state.h"

#include <cstdio>

namespace install {

nlohmann::json InstallerAppInstallState::ToJson() const {
  nlohmann::json j = nlohmann::json::object();
  j["pkgname"] = pkgname;
  j["actualPkgname"] = actualPkgname;
  j["percent"] = percent;
  j["status"] = status;
  j["completedLength"] = completedLength;
  j["totalLength"] = totalLength;
  j["downloadSpeed"] = downloadSpeed;
  j["engineProgress"] = engineProgress;
  if (engine_name) j["engine_name"] = *engine_name;
  // Tests whether a value is present, not what it is, so a gameType of 0 or a false flag is still
  // written.
  if (gameType) j["gameType"] = *gameType;
  if (installing_market) j["installing_market"] = *installing_market;
  if (last_modify_utc_ms) j["last_modify_utc_ms"] = *last_modify_utc_ms;
  if (source) j["source"] = *source;
  if (code) j["code"] = *code;
  if (notify_source) j["notify_source"] = *notify_source;
  if (recommend_id) j["recommend_id"] = *recommend_id;
  if (progress_info) j["progress_info"] = *progress_info;
  if (first_launch) j["first_launch"] = *first_launch;
  if (applet_report_info) j["applet_report_info"] = *applet_report_info;
  return j;
}

InstallerAppInstallState MakeAppInstallState(const std::string& status, double progress,
                                             const std::string& completed, const std::string& total,
                                             base::InstallAction install_action, const std::string& sdk_product,
                                             const std::string& app_id, const std::string& rid) {
  InstallerAppInstallState s;
  s.pkgname = install_action == base::InstallAction::kDownloadOnly ? "com.zevadava.install." + sdk_product : app_id;
  if (progress != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", progress);
    s.percent = text;
  }
  s.status = status;
  s.completedLength = completed;
  s.totalLength = total;
  s.gameType = 0;
  s.installing_market = true;
  s.source = sdk_product;
  s.notify_source = 2;
  s.recommend_id = rid;
  return s;
}

std::optional<std::string> StoredStatus(const std::string& status) {
  // Matching is exact and case-sensitive. A failed launch still counts as installed.
  for (const char* installed : {"Installed", "NeedUpdate", "BeginLaunch", "CompleteLaunch", "LaunchError"}) {
    if (status == installed) return std::string("Installed");
  }
  // "complete" is sent when the download ends, before anything is installed, so it is stored as
  // "paused".
  for (const char* paused : {"paused", "BeginInstall", "InstallError", "Installing", "BeginUninstall", "UnInstalling",
                             "UnInstallError", "active", "error", "complete"}) {
    if (status == paused) return std::string("paused");
  }
  return std::nullopt;
}

}  // namespace install
