#include "report/telemetry_reporter.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "base/log.h"

namespace report {
namespace {

struct SinkSlot {
  std::mutex lock;
  std::shared_ptr<EventSink> sink = std::make_shared<LogLineSink>();
};

SinkSlot& Slot() {
  static auto* slot = new SinkSlot;  // never destroyed: events may come from late threads
  return *slot;
}

}  // namespace

void LogLineSink::Send(const std::string& event_code, const EventParams& params) {
  // Values carry answers and request bodies: each is cut for the log line.
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [key, value] : params) j[key] = base::CutForLog(value);
  // Replacement characters instead of an exception: a response body may be any bytes.
  ZV_LOG("report event: {} {}", event_code, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void SetEventSink(std::shared_ptr<EventSink> sink) {
  SinkSlot& slot = Slot();
  std::lock_guard guard(slot.lock);
  slot.sink = sink ? std::move(sink) : std::make_shared<LogLineSink>();
}

void TelemetryReporter::Report(const std::string& event_code, const Params& params) {
  std::shared_ptr<EventSink> sink;
  {
    SinkSlot& slot = Slot();
    std::lock_guard guard(slot.lock);
    sink = slot.sink;
  }
  sink->Send(event_code, params);
}

}  // namespace report
