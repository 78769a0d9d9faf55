#include "report/installer_events.h"

#include "report/common_params.h"

namespace report {
namespace {

// Picks the event by the state the run stopped in: 2, 3 and 4 give the download event, while
// values such as 1, 5 or -1 give the install event.
const char* StageEvent(std::int32_t stage) {
  return stage >= 2 && stage <= 4 ? "installer_download_complete" : "installer_install_complete";
}

}  // namespace

void ReportLaunchStore(bool ok, const std::string& protocol) {
  SendEvent("installer_launch_store", {{"result", ok ? "1" : "0"}, {"protocol", protocol}});
}

void ReportDownloadStart() { SendEvent("installer_download_start", {}); }

void ReportDownloadComplete(std::int32_t error_code) {
  // The result stays "0" whatever error_code holds; "-1" and "-2" come from the stage functions
  // below.
  SendEvent("installer_download_complete", {{"error_code", std::to_string(error_code)}, {"result", "0"}});
}

void ReportInstallStart() { SendEvent("installer_install_start", {}); }

void ReportInstallComplete(std::int32_t error_code) {
  SendEvent("installer_install_complete", {{"error_code", std::to_string(error_code)}, {"result", "0"}});
}

void ReportStageFailed(std::int32_t stage, std::int32_t error_code) {
  SendEvent(StageEvent(stage), {{"error_code", std::to_string(error_code)}, {"result", "-1"}});
}

void ReportStageCancelled(std::int32_t stage, std::int32_t error_code) {
  SendEvent(StageEvent(stage), {{"error_code", std::to_string(error_code)}, {"result", "-2"}});
}

void ReportEngineInstall() { SendEvent("engine_install", {}); }
void ReportEngineInstalled() { SendEvent("engine_installed", {}); }
void ReportEngineInstallFailed(const std::string& msg) { SendEvent("engine_install_failed", {{"msg", msg}}); }

std::map<std::string, std::string> InstallErrorParams(const InstallError& e) {
  return {
      {"page_id", e.install_ui == base::InstallUi::kSdkWindow ? "popup_sdk_install" : "popup_install"},
      {"card_id", "installing_card"},
      {"current_component", e.current_component},
      {"error_code", std::to_string(e.error_code)},
      {"detail_code_0", std::to_string(e.detail_code[0])},
      {"detail_code_1", std::to_string(e.detail_code[1])},
      {"detail_code_2", std::to_string(e.detail_code[2])},
      {"detail_code_3", std::to_string(e.detail_code[3])},
      {"error_message", e.error_message[0]},
      {"error_message_1", e.error_message[1]},
      {"error_message_2", e.error_message[2]},
      // Milliseconds from the stored 100-ns count.
      {"duration_time", std::to_string(e.duration_ticks / 10000)},
  };
}

void ReportInstallError(const InstallError& error) { SendEvent("yq_error", InstallErrorParams(error)); }

}  // namespace report

namespace report {

void ReportCommonAction(const std::string& state) { SendEvent("common_action", {{"state", state}}); }

void ReportInstallerUpdate(std::int32_t update_step, bool ok) {
  // Here "1" means success, unlike the complete events, where "0" does.
  SendEvent("installer_update", {{"update_step", std::to_string(update_step)}, {"result", ok ? "1" : "0"}});
}

}  // namespace report
