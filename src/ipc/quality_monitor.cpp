/*
 * Counts IPC sends and receipts in two in-memory maps and merges them with JSON text kept in the
 * registry. CountSend and CountReceive update one entry each under the mutex. Persist reads the
 * stored text, decodes it, adds it to a copy of the live map and writes the encoded result back.
 * Encode and Decode are inverses, so what one run writes the next can read.
 */
#include "ipc/quality_monitor.h"

#include <nlohmann/json.hpp>

#include "base/json_parse.h"
#include "base/product_paths.h"
#include "base/text.h"

namespace ipc {

using nlohmann::json;

// The key has three fields and JSON object keys can only be strings, so each entry becomes a
// two-element array. For key {1, 2, 7} with total 3 and success 2 the text is
// [[{"from":1,"msg_id":7,"to":2},{"success":2,"total":3}]].
std::string EncodeStats(const StatMap& map) {
  json out = json::array();
  for (const auto& [k, v] : map) {
    json key = json::object();
    key["from"] = k.from;
    key["to"] = k.to;
    key["msg_id"] = k.msg_id;
    json value = json::object();
    value["total"] = v.total;
    value["success"] = v.success;
    out.push_back(json::array({key, value}));
  }
  return out.dump();
}

StatMap DecodeStats(const std::string& text) {
  StatMap map;
  const json j = base::ParseJson(text, false);
  if (j.is_discarded() || !j.is_array()) return map;
  for (const json& e : j) {
    if (!e.is_array() || e.size() != 2 || !e[0].is_object() || !e[1].is_object()) continue;
    const json &k = e[0], &v = e[1];
    // The type is checked before get, which would throw on a string. A number such as 3.0 is not
    // an integer either, so its entry is skipped.
    auto integer = [](const json& o, const char* name) -> std::optional<std::int64_t> {
      const auto it = o.find(name);
      if (it == o.end() || !it->is_number_integer()) return std::nullopt;
      return it->get<std::int64_t>();
    };
    const auto from = integer(k, "from"), to = integer(k, "to"), msg = integer(k, "msg_id");
    const auto total = integer(v, "total"), success = integer(v, "success");
    if (!from || !to || !msg || !total || !success) continue;
    StatValue& slot = map[StatKey{static_cast<std::int32_t>(*from), static_cast<std::int32_t>(*to),
                                  static_cast<std::int32_t>(*msg)}];
    // Adding instead of assigning merges entries that repeat a key.
    slot.total += *total;
    slot.success += *success;
  }
  return map;
}

void AddStats(StatMap& into, const StatMap& from) {
  for (const auto& [k, v] : from) {
    // operator[] creates a zero entry for a key that `into` lacks.
    into[k].total += v.total;
    into[k].success += v.success;
  }
}

void IpcQualityMonitor::CountSend(const StatKey& key, bool success) {
  std::lock_guard guard(lock_);
  StatValue& v = sends_[key];
  v.total += 1;
  if (success) v.success += 1;
}

void IpcQualityMonitor::CountReceive(const StatKey& key, std::int64_t delay_us) {
  std::lock_guard guard(lock_);
  StatValue& v = receipts_[key];
  // Running mean in integers: (delay + total x mean) / (total + 1).
  v.success = (delay_us + v.total * v.success) / (v.total + 1);
  // Raised last because the mean above needs the old count: with total 2 and mean 10, a delay of
  // 40 gives (40 + 2 x 10) / 3 = 20.
  v.total += 1;
}

StatMap IpcQualityMonitor::sends() const {
  // The copy is made under the lock, so the caller can iterate it while senders keep counting.
  std::lock_guard guard(lock_);
  return sends_;
}

StatMap IpcQualityMonitor::receipts() const {
  std::lock_guard guard(lock_);
  return receipts_;
}

void IpcQualityMonitor::Persist(base::RegistryStore& registry) {
  std::lock_guard guard(lock_);
  const std::wstring key = base::ProductPaths::kProductKey;
  const std::pair<const wchar_t*, StatMap*> maps[] = {{L"ipc_send_analysis", &sends_},
                                                      {L"ipc_recv_analysis", &receipts_}};
  for (const auto& [name, map] : maps) {
    const auto stored = registry.ReadString(base::Hive::kCurrentUser, key, name, base::RegView::k64);
    // The stored value is overwritten rather than deleted first: a failed
    // write then keeps the old counts.
    StatMap sum = *map;
    // `sum` is a copy, so the live maps still hold this run's counts afterwards; a second call
    // would add them again.
    AddStats(sum, DecodeStats(stored ? base::WideToUtf8(*stored) : std::string()));
    registry.WriteString(base::Hive::kCurrentUser, key, name, base::Utf8ToWide(EncodeStats(sum)),
                         base::RegView::k64);
  }
}

}  // namespace ipc
