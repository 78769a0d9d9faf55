// An event sink that keeps what it is sent, for tests of the event functions.
#pragma once

#include <string>
#include <vector>

#include "report/telemetry_reporter.h"

namespace test_support {

struct RecordedEvent {
  std::string code;
  report::EventParams params;
};

class RecordingSink : public report::EventSink {
 public:
  void Send(const std::string& code, const report::EventParams& params) override { events.push_back({code, params}); }
  std::vector<RecordedEvent> events;
};

}  // namespace test_support
