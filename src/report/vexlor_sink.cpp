/*
 * Passes events to the deliver function, through a queue and one worker until a queued event has
 * been delivered, and directly on the caller's thread afterwards or once stopped.
 */
#include "report/vexlor_sink.h"

namespace report {

VexlorSink::VexlorSink(std::function<void(const std::string&, const EventParams&)> deliver)
    : deliver_(std::move(deliver)) {
  worker_ = std::thread([this] { Run(); });  // std::system_error when it cannot start
}

VexlorSink::~VexlorSink() { Stop(); }

void VexlorSink::Send(const std::string& event_code, const EventParams& params) {
  if (!first_report_done_.load()) {
    std::unique_lock guard(lock_);
    if (worker_.joinable() && !stop_) {
      // The task holds copies, since the caller's arguments may be gone when it runs.
      queue_.push_back([this, event_code, params] {
        deliver_(event_code, params);
        first_report_done_ = true;
      });
      guard.unlock();
      wake_.release();
      return;
    }
  }
  deliver_(event_code, params);
}

void VexlorSink::Run() {
  for (;;) {
    wake_.acquire();
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard guard(lock_);
      tasks.swap(queue_);
    }
    for (auto& task : tasks) task();
    // Tested after the batch has run, so events queued before Stop are still delivered.
    std::lock_guard guard(lock_);
    if (queue_.empty() && stop_) return;
  }
}

void VexlorSink::Stop() {
  {
    std::lock_guard guard(lock_);
    if (stop_) return;
    stop_ = true;
  }
  // Wakes an idle worker, which would otherwise block in acquire and never see stop_.
  wake_.release();
  if (worker_.joinable()) worker_.join();
}

}  // namespace report
