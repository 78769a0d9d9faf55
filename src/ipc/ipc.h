// Inter-process messaging: each process of the product listens on a channel
// named after its client name and sends to the channel of its target. On top
// of one-way packets, queries carry a private reply channel and get one JSON
// value back.
//
// IpcContext holds one process's IPC state; the free functions below work on
// the process-wide context that IpcStart creates (once per process).
//
// Threads: Start/Stop on the main thread; Send and Query on any thread. The
// receive loop runs on a thread of its own and calls message handlers there;
// each query answer runs on a detached thread (at most kMaxResponders at
// once). Handlers and responders must therefore be thread-safe. The handler
// and responder tables each have a mutex; the stop flag is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/registry_store.h"
#include "ipc/channel_kit.h"
#include "ipc/packet.h"
#include "ipc/quality_monitor.h"

namespace ipc {

using MsgHandler = std::function<bool(std::shared_ptr<IpcPacket>)>;
using QueryResponder = std::function<nlohmann::json(const nlohmann::json&)>;

// nullopt: automatic (global unless a liveness-checked client has no global
// inited mutex); true/false: the Global or Local namespace.
using NamespaceChoice = std::optional<bool>;
inline constexpr NamespaceChoice kAutomatic = std::nullopt;
inline constexpr NamespaceChoice kGlobal = true;
inline constexpr NamespaceChoice kLocal = false;

enum QueryStatus : int { kQueryAnswered = 0, kQuerySendFailed = 2, kQueryTimedOut = 3, kQueryStopping = 4 };
struct QueryResult {
  int status = kQuerySendFailed;
  nlohmann::json value;
};

// Functions by id under a mutex; a later registration for the same id
// replaces the earlier one. Find gives an empty function for unknown ids.
template <typename Fn>
class IdTable {
 public:
  void Register(std::int32_t id, Fn fn) {
    std::lock_guard guard(lock_);
    table_[id] = std::move(fn);
  }
  Fn Find(std::int32_t id) const {
    std::lock_guard guard(lock_);
    const auto it = table_.find(id);
    return it == table_.end() ? Fn() : it->second;
  }

 private:
  mutable std::mutex lock_;
  std::map<std::int32_t, Fn> table_;
};

using IpcMsgHandler = IdTable<MsgHandler>;
using IpcQueryResponser = IdTable<QueryResponder>;

struct Environment {
  ChannelKit* kit = nullptr;                 // outlives the context
  base::RegistryStore* registry = nullptr;   // for the statistics; may be null
  // The process id the filter compares with; unset: this process's. Host
  // tests give two contexts of one process different ids.
  std::optional<std::uint64_t> process_id;
};

// Receive and query waits, and the longest Stop waits for the receive loop
// (Stop wakes the loop's receive, so it normally ends at once; a handler
// still running holds it up to that long).
inline constexpr int kReceiveWaitMs = 2000;
inline constexpr int kQueryWaitMs = 1000;
inline constexpr int kStopWaitMs = 4000;
inline constexpr int kMaxResponders = 8;

// A reply channel name taken from a packet is used only when it has this
// shape: 1 to 200 printable ASCII characters, no backslash.
bool IsUsableChannelName(const std::string& name);

class IpcContext {
 public:
  explicit IpcContext(Environment env);
  ~IpcContext();
  IpcContext(const IpcContext&) = delete;
  IpcContext& operator=(const IpcContext&) = delete;

  void Start(std::int32_t client_id);
  void Stop();

  void RegisterHandler(std::int32_t msg_id, MsgHandler handler) { handlers_.Register(msg_id, std::move(handler)); }
  void RegisterResponder(std::int32_t query_id, QueryResponder r) { responders_.Register(query_id, std::move(r)); }

  bool Send(IpcPacket packet, NamespaceChoice choice);
  QueryResult Query(std::int32_t to, std::int32_t query_id, nlohmann::json data, int timeout_ms,
                    NamespaceChoice choice);
  bool IsClientAlive(std::int32_t id, bool global);

  std::int32_t client_id() const { return client_id_; }
  bool stopping() const { return shared_->stop.load(); }
  const IpcQualityMonitor& stats() const { return stats_; }

 private:
  // What detached answer threads may still use after Stop.
  struct Shared {
    std::atomic<bool> stop{false};
    std::atomic<int> responders{0};
    ChannelKit* kit = nullptr;
  };

  void ReceiveLoop();
  void Dispatch(const std::shared_ptr<IpcPacket>& packet);

  Environment env_;
  std::shared_ptr<Shared> shared_;
  std::int32_t client_id_ = 0;
  bool started_ = false;
  IpcMsgHandler handlers_;
  IpcQueryResponser responders_;
  IpcQualityMonitor stats_;
  std::unique_ptr<ChannelReceiver> receiver_;
  std::thread loop_;
  std::future<void> loop_done_;
  std::unique_ptr<OwnedObject> inited_;
};

// The process-wide context. IpcStart runs once per process (later calls do
// nothing); the other functions do nothing (or fail) before it.
void IpcStart(std::int32_t client_id, Environment env);
void IpcStop();
void RegisterHandler(std::int32_t msg_id, MsgHandler handler);
void RegisterResponder(std::int32_t query_id, QueryResponder responder);
bool IpcSend(IpcPacket packet, NamespaceChoice choice);
QueryResult IpcQuery(std::int32_t to, std::int32_t query_id, nlohmann::json data, int timeout_ms,
                     NamespaceChoice choice);
bool IsClientAlive(std::int32_t id, bool global);
// The own client id; 0 before IpcStart.
std::int32_t OwnClientId();

}  // namespace ipc
