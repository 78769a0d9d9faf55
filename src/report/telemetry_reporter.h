// TelemetryReporter::Report is the one way installer code sends an event. It
// hands the event to the process's event sink, which the composition root
// (src/app/) installs at start-up; callers never know which one it is.
//
// Without an installed sink (host tests) it is LogLineSink: one log line per
// event, with its code and parameters in key order, "report event: <code>
// <json>". The installer's sink writes that line and hands the event to the
// telemetry client.
//
// Threads: Report runs on any thread; SetEventSink normally once, before the
// other threads start (a mutex guards the exchange anyway).
#pragma once

#include <map>
#include <memory>
#include <string>

namespace report {

using EventParams = std::map<std::string, std::string>;

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Send(const std::string& event_code, const EventParams& params) = 0;
};

// "report event: <code> <json>" in the log.
class LogLineSink : public EventSink {
 public:
  void Send(const std::string& event_code, const EventParams& params) override;
};

// Installs the process's sink (null: back to LogLineSink).
void SetEventSink(std::shared_ptr<EventSink> sink);

class TelemetryReporter {
 public:
  using Params = EventParams;
  static void Report(const std::string& event_code, const Params& params);
};

}  // namespace report
