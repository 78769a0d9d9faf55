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
      queue_.push_back([this, event_code, params] {
        deliver_(event_code, params);
        first_report_done_ = true;
      });
      guard.unlock();
      wake_.notify_one();
      return;
    }
  }
  deliver_(event_code, params);
}

void VexlorSink::Run() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopped, and nothing is left to run
    std::deque<std::function<void()>> tasks;
    tasks.swap(queue_);
    guard.unlock();
    for (auto& task : tasks) task();
    guard.lock();
  }
}

void VexlorSink::Stop() {
  {
    std::lock_guard guard(lock_);
    if (stop_) return;
    stop_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
}

}  // namespace report
