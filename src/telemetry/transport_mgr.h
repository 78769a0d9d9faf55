// The upload manager: takes the events Report appends, stores them, hands
// them to a small pool of upload workers and settles each outcome (success:
// the row goes; failure: counted, retried at once up to the third attempt,
// then handed back to the store for a later load).
//
//   created -> start() -> cycles every 300 ms -> stop(): draining (running
//   cleared) -> idle event -> stopped
//
// Threads: Append from any thread (incoming list under its own mutex); the
// manager thread owns the pending and in-flight lists and the store; workers
// run uploads and talk back only through the callback queue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/request_storage.h"
#include "telemetry/vexlor_types.h"

namespace telemetry {

// A fixed set of threads running queued tasks in order of arrival.
class WorkerPool {
 public:
  // `thread_begin` / `thread_end` run on each worker (socket library set-up).
  void Start(int count, std::function<void()> thread_begin, std::function<void()> thread_end);
  void Post(std::function<void()> task);
  void Stop();  // wakes and joins every worker; queued tasks are dropped
  bool started() const { return started_; }
  ~WorkerPool() { Stop(); }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
  bool started_ = false;
};

// Hardware threads clamped to 2..4.
int UploadWorkerCount(unsigned hardware_threads);

class TransportMgr {
 public:
  struct Options {
    VexlorConfig config;
    std::string host;
    int port = 8081;
    std::string session_key;  // to read answers
    RequestStorage::Platform storage;
    // Packs `code` and `params` into a frame (three attempts); empty on failure.
    std::function<std::string(const std::string& code, const StringMap& params)> pack;
    int worker_count = 2;
    std::function<void()> worker_begin, worker_end;
    std::chrono::milliseconds cycle{300};
    std::chrono::milliseconds load_interval{5000};
    // Runs on the manager thread once per cycle (the client writes its ini
    // files back there).
    std::function<void()> on_cycle;
  };

  explicit TransportMgr(Options options);
  ~TransportMgr();

  // Starts the manager thread and the workers; returns once the store's Init
  // has run (successfully or not).
  void start();
  // Waits up to wait_ms for the manager to become idle, then ends its thread
  // and the workers. A second call does nothing.
  void stop(int wait_ms);

  // The incoming list (VexlorClient::Report).
  void Append(RequestPtr request);

  bool storage_ready() const { return storage_ready_.load(); }
  bool has_store() const { return static_cast<bool>(store_); }
  bool stopping() const { return !running_.load(); }

 private:
  void ManagerLoop();
  void TakeIncoming();  // incoming -> pending, stored with running 1
  void Dispatch();
  void RunOnWorker(RequestPtr request);
  bool RunRequest(VexlorRequest& request);  // VexlorRequest::Run
  void OnSuccess(RequestPtr request);
  void OnFailure(RequestPtr request);
  void QueueCallback(std::function<void()> callback);
  void RemoveInFlight(const RequestPtr& request);

  Options options_;
  std::atomic<bool> storage_ready_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> stopped_{false};  // set under incoming_lock_ once the manager has ended
  std::thread manager_;
  WorkerPool workers_;

  std::mutex idle_lock_;
  std::condition_variable idle_cv_;
  bool idle_ = false;

  std::mutex wake_lock_;  // guards callbacks_pending_; wakes the manager's sleep early
  std::condition_variable wake_cv_;
  bool callbacks_pending_ = false;

  std::mutex callback_lock_;
  std::deque<std::function<void()>> callbacks_;

  std::mutex incoming_lock_;
  std::vector<RequestPtr> incoming_;

  // Manager thread only.
  std::list<RequestPtr> pending_;
  std::list<RequestPtr> in_flight_;
  std::unique_ptr<RequestStorage> store_;
};

// The log line of a request: "<prefix>, event_code=..., log_id=..., event_time=..., report_count=N".
void LogRequest(const std::string& prefix, const VexlorRequest& request);

}  // namespace telemetry
