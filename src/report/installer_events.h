// The installer's events, one function each, so callers name what happened
// and the parameters are spelled in one place. The common parameters are
// added by the telemetry client.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/install_choices.h"

namespace report {

// "installer_launch_store": "result" "1"/"0", "protocol" the URL used.
void ReportLaunchStore(bool ok, const std::string& protocol);

void ReportDownloadStart();                              // "installer_download_start"
void ReportDownloadComplete(std::int32_t error_code);    // "installer_download_complete", result "0"
void ReportInstallStart();                               // "installer_install_start"
void ReportInstallComplete(std::int32_t error_code);     // "installer_install_complete", result "0"
// A failure (result "-1") or cancel (result "-2") in task state `stage`:
// "installer_download_complete" for states 2 to 4, else "installer_install_complete".
void ReportStageFailed(std::int32_t stage, std::int32_t error_code);
void ReportStageCancelled(std::int32_t stage, std::int32_t error_code);
void ReportEngineInstall();                      // "engine_install"
void ReportEngineInstalled();                    // "engine_installed"
void ReportEngineInstallFailed(const std::string& msg);  // "engine_install_failed", "msg"

// What the installer failure event tells: the run's error record.
struct InstallError {
  base::InstallUi install_ui = base::InstallUi::kMainWindow;  // the SDK window has a page of its own
  std::string current_component;
  std::int32_t error_code = 0;
  std::int32_t detail_code[4] = {0, 0, 0, 0};
  std::string error_message[3];
  std::int64_t duration_ticks = 0;  // 100-ns ticks
};
// "yq_error": the installer failure event, sent when a run ends in failure or
// cancellation, when a stopped task does not end in time, and when another
// installer is found running.
void ReportInstallError(const InstallError& error);
// Its parameters (without the common ones).
std::map<std::string, std::string> InstallErrorParams(const InstallError& error);

}  // namespace report

namespace report {

// "common_action": the silent front-end's task starts ("start") and ends ("complete").
void ReportCommonAction(const std::string& state);
// "installer_update": self-update step 0 (a newer installer is required) or
// step 1 (downloaded and started: "1"; failed: "0").
void ReportInstallerUpdate(std::int32_t update_step, bool ok);

}  // namespace report
