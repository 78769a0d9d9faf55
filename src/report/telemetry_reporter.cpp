#include "report/telemetry_reporter.h"

#include <nlohmann/json.hpp>

#include "base/log.h"

namespace report {

void TelemetryReporter::Report(const std::string& event_code, const Params& params) {
  nlohmann::json j(params);
  // Replacement characters instead of an exception: a response body may be any bytes.
  ZV_LOG("report event: {} {}", event_code, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace report
