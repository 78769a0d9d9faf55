// The installer's telemetry facade over the telemetry client: the event sink
// the composition root installs once the client has started.
//
// Events reported before the first queued one has been handed to the client
// go through one worker thread, in order (the first report pays for the
// device identifier and the first ini reads, off the caller's thread); every
// later event is handed over on its caller's thread (it only builds, packs
// and appends; the upload is the upload manager's).
//
// Threads: Send from any thread; Stop once, at process exit, drains the
// queue and joins the worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "report/telemetry_reporter.h"

namespace report {

class VexlorSink : public EventSink {
 public:
  // `deliver` hands one event to the client (VexlorClient::Report, priority 0).
  explicit VexlorSink(std::function<void(const std::string&, const EventParams&)> deliver);
  ~VexlorSink() override;
  void Send(const std::string& event_code, const EventParams& params) override;
  void Stop();

 private:
  void Run();

  std::function<void(const std::string&, const EventParams&)> deliver_;
  std::atomic<bool> first_report_done_{false};
  std::mutex lock_;  // guards queue_ and stop_
  // A condition variable, not std::counting_semaphore: libstdc++'s semaphore
  // can lose a wake-up (GCC bug 98033), which left the worker asleep with
  // work queued and Stop waiting for it for ever.
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace report
