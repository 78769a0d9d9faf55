/*
 * Carries events from Append to the collector and keeps the ones that fail. The manager thread
 * repeats one cycle: run the callbacks workers queued, take the incoming list, load stored rows
 * when there is room, and post pending requests to the pool. A worker uploads one request and
 * reports the outcome as a callback, so the pending and in-flight lists change on the manager
 * thread alone and need no lock. stop() lets that cycle drain, joins the manager, then the
 * workers, and only then uses the store itself.
 */
#include "telemetry/transport_mgr.h"

#include "telemetry/sdk_log.h"
#include "telemetry/wire.h"

namespace telemetry {

// Does nothing while the pool is started. Stop clears the flag again, so a stopped pool can be
// started anew.
void WorkerPool::Start(int count, std::function<void()> thread_begin, std::function<void()> thread_end) {
  std::lock_guard guard(lock_);
  if (started_) return;
  started_ = true;
  stopping_ = false;
  for (int i = 0; i < count; ++i) {
    threads_.emplace_back([this, thread_begin, thread_end] {
      if (thread_begin) thread_begin();
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock wait(lock_);
          wake_.wait(wait, [this] { return stopping_ || !tasks_.empty(); });
          // Tested before the queue is read, so a stop wins over tasks still waiting.
          if (stopping_) break;
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
        // Runs with lock_ released: other workers can take tasks meanwhile, and the task may
        // itself call Post.
        task();
      }
      if (thread_end) thread_end();
    });
  }
}

void WorkerPool::Post(std::function<void()> task) {
  {
    std::lock_guard guard(lock_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    // The threads are moved out so that they can be joined without lock_. A waking worker needs
    // that lock to leave its wait, so joining under it would deadlock. A second Stop finds an
    // empty list.
    threads.swap(threads_);
    tasks_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
  std::lock_guard guard(lock_);
  started_ = false;
}

// For example 0 and 2 give 2, 3 gives 3, and 16 gives 4.
int UploadWorkerCount(unsigned hardware_threads) {
  if (hardware_threads < 3) return 2;
  if (hardware_threads > 3) return 4;
  return 3;
}

void LogRequest(const std::string& prefix, const VexlorRequest& request) {
  if (!SdkLogEnabled()) return;
  auto param = [&](const char* key) {
    auto it = request.params.find(key);
    return it == request.params.end() ? std::string() : it->second;
  };
  VX_LOG(1, prefix + ", event_code=" + request.event_code + ", log_id=" + param("log_id") +
                ", event_time=" + param("event_time") + ", report_count=" + std::to_string(request.report_count));
}

TransportMgr::TransportMgr(Options options) : options_(std::move(options)) {}

TransportMgr::~TransportMgr() { stop(0); }

void TransportMgr::start() {
  if (running_.exchange(true)) return;
  manager_ = std::thread([this] { ManagerLoop(); });
  if (!workers_.started()) workers_.Start(options_.worker_count, options_.worker_begin, options_.worker_end);
  while (!storage_ready_.load()) std::this_thread::yield();
}

void TransportMgr::stop(int wait_ms) {
  if (stopped_ || !manager_.joinable()) {
    stopped_ = true;
    return;
  }
  // Switches ManagerLoop to draining, and makes uploads that begin from now on use the shorter
  // stopping time limits.
  running_ = false;
  wake_cv_.notify_all();
  {
    std::unique_lock wait(idle_lock_);
    idle_cv_.wait_for(wait, std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0), [this] { return idle_; });
  }
  // Ends the loop even if the wait above ran out with requests in flight. Their callbacks may then
  // never run, so a row whose upload did succeed can remain in the store.
  stop_requested_ = true;
  wake_cv_.notify_all();
  manager_.join();
  workers_.Stop();
  // From here on the store is this thread's: events that come in now (a late
  // thread still reporting) are stored for the next process at once.
  std::lock_guard guard(incoming_lock_);
  if (store_) store_->InsertAll(incoming_, false);
  incoming_.clear();
  stopped_ = true;
}

void TransportMgr::Append(RequestPtr request) {
  std::lock_guard guard(incoming_lock_);
  // stop() sets the flag under the same lock after its last sweep of the list, so an event is
  // either swept there or stored here.
  if (stopped_) {
    if (store_) store_->Insert(*request, false);
    return;
  }
  incoming_.push_back(std::move(request));
}

void TransportMgr::QueueCallback(std::function<void()> callback) {
  {
    std::lock_guard guard(callback_lock_);
    callbacks_.push_back(std::move(callback));
  }
  // Like an APC to an alertable sleep: an outcome wakes the manager at once,
  // so a finished upload frees its worker slot without waiting for the cycle.
  {
    std::lock_guard guard(wake_lock_);
    // Set under the lock the manager holds while testing its wait condition, so the wake cannot
    // fall between that test and the sleep.
    callbacks_pending_ = true;
  }
  wake_cv_.notify_all();
}

void TransportMgr::TakeIncoming() {
  std::vector<RequestPtr> taken;
  {
    std::lock_guard guard(incoming_lock_);
    taken.swap(incoming_);
  }
  if (store_) store_->InsertAll(taken, true);
  for (RequestPtr& request : taken) pending_.push_back(std::move(request));
}

void TransportMgr::Dispatch() {
  // Bounded by the worker count, so a posted task finds a worker soon: with 2 workers and 5
  // pending requests, 2 are posted and 3 stay in pending_.
  while (!pending_.empty() && static_cast<int>(in_flight_.size()) < options_.worker_count) {
    RequestPtr request = pending_.front();
    pending_.pop_front();
    in_flight_.push_back(request);
    RunOnWorker(std::move(request));
  }
}

void TransportMgr::RunOnWorker(RequestPtr request) {
  // The captured pointer keeps the request alive until its callback has run. The worker alone
  // changes the request until then; afterwards it is the manager's again.
  workers_.Post([this, request] {
    if (RunRequest(*request)) {
      QueueCallback([this, request] { OnSuccess(request); });
    } else {
      LogRequest("DoRequest_Failed", *request);
      QueueCallback([this, request] { OnFailure(request); });
    }
  });
}

bool TransportMgr::RunRequest(VexlorRequest& request) {
  ++request.report_count;  // every attempt counts, the first one too
  // Packing failed earlier. It counts as a failed attempt, and OnFailure packs the request again.
  if (request.content.empty()) {
    LogRequest("Run_Request: [valid]", request);
    return false;
  }
  LogRequest("Run_Request", request);
  std::string response;
  if (!request.uploader ||
      !request.uploader->Upload(options_.host, options_.port, request.content, response, !running_.load())) {
    return false;
  }
  const ResponseReading reading = ReadResponse(response, options_.session_key);
  switch (reading.verdict) {
    // Only a rejection is a failure. An empty or unreadable answer counts as delivered, so
    // OnSuccess deletes the row and the event is not sent twice.
    case ResponseVerdict::kEmpty:
      LogRequest("Reponse_Empty_As_Success", request);
      return true;
    case ResponseVerdict::kUnreadable:
      LogRequest("Reponse_Parse_Failed_As_Success (" + reading.error + ")", request);
      return true;
    case ResponseVerdict::kAccepted:
      return true;
    case ResponseVerdict::kRejected:
      return false;
  }
  return false;
}

void TransportMgr::RemoveInFlight(const RequestPtr& request) { in_flight_.remove(request); }

void TransportMgr::OnSuccess(RequestPtr request) {
  if (store_) store_->Delete(request->row_id);
  RemoveInFlight(request);
  LogRequest("Request_Succeed", *request);
}

void TransportMgr::OnFailure(RequestPtr request) {
  request->params["report_count"] = std::to_string(request->report_count);
  // Packed again because the frame holds the parameters, and report_count among them has just
  // changed.
  request->content = options_.pack ? options_.pack(request->event_code, request->params) : std::string();
  // A request starting at 0 fails with counts 1 and 2 and is posted again each time; at 3 it
  // leaves the in-flight list and goes back to the store.
  if (request->report_count < 3) {
    if (store_) store_->UpdateAfterFailure(*request);
    RunOnWorker(request);  // stays in flight
  } else {
    RemoveInFlight(request);
    if (store_) store_->UpdateAfterFailureAndRelease(*request);
  }
  LogRequest("Request_Failed", *request);
}

void TransportMgr::ManagerLoop() {
  if (options_.config.use_storage) {
    store_ = std::make_unique<RequestStorage>(options_.storage);
    if (!store_->Init(options_.config.db_path, options_.config)) {
      VX_LOG(3, "Storage init failed");
      // Without a store the manager still uploads, from memory only.
      store_.reset();
    }
  }
  // Set on success, on failure and without storage alike, because start() spins until it is true.
  storage_ready_ = true;

  bool checked_once = false;
  auto last_load = std::chrono::steady_clock::now();
  while (!stop_requested_.load()) {
    std::deque<std::function<void()>> callbacks;
    {
      std::lock_guard guard(wake_lock_);
      // Cleared before the queue is taken. A callback arriving in between sets it again and costs
      // at most one extra cycle; in the other order its wake would be lost and it would wait out
      // the sleep.
      callbacks_pending_ = false;
    }
    {
      std::lock_guard guard(callback_lock_);
      callbacks.swap(callbacks_);
    }
    for (auto& callback : callbacks) callback();
    if (options_.on_cycle) options_.on_cycle();

    const bool running = running_.load();
    if (running) {
      TakeIncoming();
      const auto now = std::chrono::steady_clock::now();
      const int free_slots = options_.worker_count - static_cast<int>(in_flight_.size());
      // Loads only if the backlog leaves a worker free: with 2 workers, 1 in flight and nothing
      // pending, 0 < 1 loads; with 1 pending it does not. The first such cycle skips the interval.
      if ((!checked_once || now - last_load >= options_.load_interval) &&
          static_cast<int>(pending_.size()) < free_slots) {
        checked_once = true;
        last_load = now;
        if (store_) {
          for (RequestPtr& loaded : store_->LoadPendingRequests()) pending_.push_back(std::move(loaded));
        }
      }
    }
    Dispatch();
    if (running) {
      std::unique_lock wait(wake_lock_);
      wake_cv_.wait_for(wait, options_.cycle,
                        [this] { return callbacks_pending_ || !running_.load() || stop_requested_.load(); });
    } else {
      TakeIncoming();
      // Checked after the take, so an event appended during draining still gets a Dispatch in the
      // next round.
      if (pending_.empty() && in_flight_.empty()) {
        {
          std::lock_guard guard(idle_lock_);
          idle_ = true;
        }
        idle_cv_.notify_all();
        break;
      }
      // Draining: wait briefly for the workers' callbacks.
      std::unique_lock wait(wake_lock_);
      // The condition leaves out running_, which is already false here and would turn the wait
      // into a busy loop.
      wake_cv_.wait_for(wait, std::chrono::milliseconds(10),
                        [this] { return callbacks_pending_ || stop_requested_.load(); });
    }
  }
  // Events that arrived too late for this process: stored for the next one.
  std::vector<RequestPtr> late;
  {
    std::lock_guard guard(incoming_lock_);
    late.swap(incoming_);
  }
  if (store_) store_->InsertAll(late, false);
}

}  // namespace telemetry
