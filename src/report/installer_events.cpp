#include "report/installer_events.h"

#include "report/telemetry_reporter.h"

namespace report {
namespace {

const char* StageEvent(std::int32_t stage) {
  return stage >= 2 && stage <= 4 ? "installer_download_complete" : "installer_install_complete";
}

}  // namespace

void ReportLaunchStore(bool ok, const std::string& protocol) {
  TelemetryReporter::Report("installer_launch_store", {{"result", ok ? "1" : "0"}, {"protocol", protocol}});
}

void ReportDownloadStart() { TelemetryReporter::Report("installer_download_start", {}); }

void ReportDownloadComplete(std::int32_t error_code) {
  TelemetryReporter::Report("installer_download_complete", {{"error_code", std::to_string(error_code)}, {"result", "0"}});
}

void ReportInstallStart() { TelemetryReporter::Report("installer_install_start", {}); }

void ReportInstallComplete(std::int32_t error_code) {
  TelemetryReporter::Report("installer_install_complete", {{"error_code", std::to_string(error_code)}, {"result", "0"}});
}

void ReportStageFailed(std::int32_t stage, std::int32_t error_code) {
  TelemetryReporter::Report(StageEvent(stage), {{"error_code", std::to_string(error_code)}, {"result", "-1"}});
}

void ReportStageCancelled(std::int32_t stage, std::int32_t error_code) {
  TelemetryReporter::Report(StageEvent(stage), {{"error_code", std::to_string(error_code)}, {"result", "-2"}});
}

void ReportEngineInstall() { TelemetryReporter::Report("engine_install", {}); }
void ReportEngineInstalled() { TelemetryReporter::Report("engine_installed", {}); }
void ReportEngineInstallFailed(const std::string& msg) { TelemetryReporter::Report("engine_install_failed", {{"msg", msg}}); }

}  // namespace report
