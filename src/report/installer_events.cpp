#include "report/installer_events.h"

#include "report/telemetry_reporter.h"

namespace report {

void ReportLaunchStore(bool ok, const std::string& protocol) {
  TelemetryReporter::Report("installer_launch_store", {{"result", ok ? "1" : "0"}, {"protocol", protocol}});
}

}  // namespace report
