/*
 * Checks that events follow the installed sink and return to the log once it is removed. One event
 * goes out directly and one through the installer's event functions while a recording sink is in
 * place, then a third after its removal. The recorded events and the log file are compared at the
 * end.
 */
#include "report/telemetry_reporter.h"

#include <gtest/gtest.h>

#include "support/recording_sink.h"

#include <filesystem>

#include "base/log.h"
#include "report/installer_events.h"
#include "support/test_support.h"

namespace {

using test_support::RecordingSink;
using Recorded = test_support::RecordedEvent;

// The events of the catalogue reach the installed sink, nothing else; with
// the sink taken away they are log lines again.
TEST(EventSink, ReportGoesToTheInstalledSink) {
  const auto dir = test_support::FreshTestDir("zv_sink_");
  base::LogStart(dir, "sink");
  auto sink = std::make_shared<RecordingSink>();
  report::SetEventSink(sink);
  report::TelemetryReporter::Report("common_action", {{"state", "start"}});
  report::InstallError e;
  e.error_code = 105;
  report::ReportInstallError(e);
  // Null brings LogLineSink back; the local pointer keeps the recorded events alive for the checks
  // below.
  report::SetEventSink(nullptr);
  report::TelemetryReporter::Report("common_action", {{"state", "complete"}});
  base::LogStop();

  ASSERT_EQ(sink->events.size(), 2u);
  EXPECT_EQ(sink->events[0].code, "common_action");
  EXPECT_EQ(sink->events[0].params.at("state"), "start");
  EXPECT_EQ(sink->events[1].code, "yq_error");
  EXPECT_EQ(sink->events[1].params.at("error_code"), "105");
  const std::string log = test_support::ReadFile(dir / "sink.log");
  // The recording sink replaced the log line sink, so the first event must have left no line.
  EXPECT_EQ(log.find(R"(report event: common_action {"state":"start"})"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(report event: common_action {"state":"complete"})"), std::string::npos) << log;
  std::filesystem::remove_all(dir);
}

}  // namespace
