// Delivery statistics: per (from, to, msg_id), send attempts and successes,
// and received packets with the running mean of their transport delay. Kept
// in memory while the process runs and added into the two REG_SZ values
// "ipc_send_analysis" and "ipc_recv_analysis" of the product key (HKCU) when
// IPC stops.
//
// Threads: senders (any thread) and the receive loop update it; one mutex
// guards both maps.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "base/registry_store.h"

namespace ipc {

struct StatKey {
  std::int32_t from = 0;
  std::int32_t to = 0;
  std::int32_t msg_id = 0;
  auto operator<=>(const StatKey&) const = default;
};

// For sends: total attempts, successful ones. For receipts: total packets,
// mean delay in microseconds (kept in the same member, as stored).
struct StatValue {
  std::int64_t total = 0;
  std::int64_t success = 0;
  bool operator==(const StatValue&) const = default;
};

using StatMap = std::map<StatKey, StatValue>;

// The stored form: [[{"from","to","msg_id"}, {"total","success"}], ...].
std::string EncodeStats(const StatMap& map);
// Missing, unparsable or odd entries count as empty (odd entries are skipped).
StatMap DecodeStats(const std::string& text);
// Both fields summed per key.
void AddStats(StatMap& into, const StatMap& from);

class IpcQualityMonitor {
 public:
  void CountSend(const StatKey& key, bool success);
  // `delay_us` is 0 when the packet carried no send time.
  void CountReceive(const StatKey& key, std::int64_t delay_us);

  StatMap sends() const;
  StatMap receipts() const;

  // Adds the stored counters to these and writes the sums back.
  void Persist(base::RegistryStore& registry);

 private:
  mutable std::mutex lock_;
  StatMap sends_;
  StatMap receipts_;
};

}  // namespace ipc
