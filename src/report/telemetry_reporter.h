// TelemetryReporter::Report is the one way installer code sends an event.
//
// The telemetry client (queue, store, encrypted upload) is not part of this
// build yet: until it is, Report writes one log line per event, with its code
// and parameters in key order, "report event: <code> <json>". Tests read
// events from there; the telemetry client replaces the body, not the callers.
#pragma once

#include <map>
#include <string>

namespace report {

class TelemetryReporter {
 public:
  using Params = std::map<std::string, std::string>;
  static void Report(const std::string& event_code, const Params& params);
};

}  // namespace report
