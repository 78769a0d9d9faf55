/*
 * Builds, writes, reads and filters the JSON packets that processes exchange. A new packet takes
 * its elevation, process id, time and unique id from one process-wide facts object, so that must
 * be filled in first. Serialize turns the packet into JSON text plus a zero byte; Parse cuts the
 * text at the first zero and gives up on the whole packet if a known member is unusable. Filtered
 * then compares the result with the receiver's own client and process ids. Optional members that
 * are absent stay absent through reading and writing, because the filter treats absent and zero
 * differently.
 */
#include "ipc/packet.h"
#include "base/format.h"
#include "base/json_parse.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>

namespace ipc {
namespace {

using nlohmann::json;

// A function-local static is created thread-safely on first use, but SetProcessFacts later assigns
// to it without a lock, so no other thread may be reading the facts at that moment.
ProcessFacts& MutableFacts() {
  static ProcessFacts facts;
  return facts;
}

// A member of 32-bit range; false when absent or of another type.
bool ReadInt32(const json& j, const char* key, std::int32_t& out) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return false;
  // Large unsigned values need their own check: read as a signed 64-bit number,
  // 18446744073709551615 would become -1 and pass the range test below.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT32_MAX)) return false;
    out = static_cast<std::int32_t>(v);
    return true;
  }
  const auto v = it->get<std::int64_t>();
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

// Optional members: absent stays absent; present with the wrong type fails.
bool ReadBool(const json& j, const char* key, std::optional<bool>& out) {
  const auto it = j.find(key);
  if (it == j.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool ReadU64(const json& j, const char* key, std::optional<std::uint64_t>& out) {
  const auto it = j.find(key);
  if (it == j.end()) return true;
  // is_number_integer holds for signed and unsigned values alike, so only the signed kind is
  // tested for a minus. Without that test -1 would turn into 18446744073709551615.
  if (!it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0)) return false;
  out = it->get<std::uint64_t>();
  return true;
}

bool ReadString(const json& j, const char* key, std::optional<std::string>& out) {
  const auto it = j.find(key);
  if (it == j.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::string ClientName(std::int32_t id) {
  switch (id) {
    case 10001: return "AppStore";
    case 10002: return "ZntvEmulator";
    case 10003: return "ZntvService";
    case 10004: return "ZntvUpdate";
    case 10005: return "ZntvUninstall";
    case 10006: return "ZntvAssistant";
    case 10008: return "ZntvInstaller";
    case 10009: return "ZntvLauncher";
    case 10010: return "ZntvVirtualFileSystem";
    case 10011: return "ZntvInstallerDownloader";
    case 10013: return "ZntvRuviCrashNotifyHelper";
    case 10014: return "VZRuviHeadless";
    case 10016: return "ZentrovaBridge";
    case 20001: return "ZntvZevadAva";
    case 20002: return "ZntvVerurAssistant";
    case 30001: return "DazidovedOvu";
    case 40001: return "ZntvAppstore";
    case 50001: return "ZntvPrxSdk";
    case 60001: return "ZntvSelvoSdk";
    case 70001: return "ZntvNetbar";
    default: return "UNKNOWN";  // 0, 10007 and every id outside the table
  }
}

// Ids outside the name table all share one name: 10007 and 10015 both give
// "quillon_ipc_inited_UNKNOWN", so this name cannot tell them apart.
std::string InitedName(std::int32_t id, bool global) {
  return std::string(global ? "Global\\" : "") + "quillon_ipc_inited_" + ClientName(id);
}

void SetProcessFacts(ProcessFacts facts) { MutableFacts() = std::move(facts); }
const ProcessFacts& Facts() { return MutableFacts(); }

std::string NewGuidText() {
  // A supplied generator is called outside the lock below, so it has to cope by itself with
  // packets being made on several threads.
  if (Facts().new_guid) return Facts().new_guid();
  static std::mutex lock;
  static std::mt19937_64 random{std::random_device{}()};
  // The engine changes its state on each draw and is shared by all threads, so both draws happen
  // under the lock.
  std::lock_guard guard(lock);
  const std::uint64_t a = random(), b = random();
  std::uint8_t d[8];
  // Takes b from its lowest byte upwards, so d[0] is the low byte whatever the byte order of the
  // machine.
  for (int i = 0; i < 8; ++i) d[i] = static_cast<std::uint8_t>(b >> (8 * i));
  // The first three groups are the low 32, the next 16 and the top 16 bits of a. The third keeps
  // 12 random bits and gets 4 as its first digit: 0xA0B1 becomes 0x40B1.
  return base::FormatGuid(static_cast<std::uint32_t>(a), static_cast<std::uint16_t>(a >> 32),
                    static_cast<std::uint16_t>((a >> 48 & 0x0FFF) | 0x4000), d);
}

// Uses the wall clock because the value travels to other processes, where a steady clock's reading
// would have no meaning. It can step backwards when the system time is changed.
std::uint64_t NowMicroseconds() {
  if (Facts().now_us) return Facts().now_us();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Each optional set here goes on the wire even when it is false or 0. That matters for
// to_process_id: Filtered accepts 0 but drops a packet that lacks the member. response_channel
// stays absent until the sender assigns it.
IpcPacket::IpcPacket(std::int32_t from_id, std::int32_t to_id, std::int32_t msg, json payload, bool self)
    : from(from_id),
      to(to_id),
      msg_id(msg),
      data(std::move(payload)),
      uac(Facts().elevated),
      handle_self_ipc(self),
      send_time_us(NowMicroseconds()),
      unique_id(NewGuidText()),
      from_process_id(Facts().process_id),
      to_process_id(0) {}

// The library's default object type keeps its keys sorted, so the text comes out in alphabetical
// order whatever the order of these assignments. "data" is written even when it is null.
json IpcPacket::ToJson() const {
  json j = json::object();
  j["from"] = from;
  j["to"] = to;
  j["msg_id"] = msg_id;
  j["data"] = data;
  if (uac) j["uac"] = *uac;
  if (handle_self_ipc) j["handle_self_ipc"] = *handle_self_ipc;
  if (send_time_us) j["send_time_us"] = *send_time_us;
  if (unique_id) j["unique_id"] = *unique_id;
  if (from_process_id) j["from_process_id"] = *from_process_id;
  if (to_process_id) j["to_process_id"] = *to_process_id;
  if (response_channel) j["response_channel"] = *response_channel;
  return j;
}

std::string IpcPacket::Serialize() const {
  // Invalid UTF-8 in a text member is replaced rather than thrown about.
  std::string text = ToJson().dump(-1, ' ', false, json::error_handler_t::replace);
  text.push_back('\0');
  return text;
}

std::optional<IpcPacket> IpcPacket::Parse(std::string_view bytes) {
  const size_t zero = bytes.find('\0');
  if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);
  const json j = base::ParseJson(bytes, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  IpcPacket p;
  if (!ReadInt32(j, "from", p.from) || !ReadInt32(j, "to", p.to) || !ReadInt32(j, "msg_id", p.msg_id)) {
    return std::nullopt;
  }
  // Any JSON value is accepted as data; when it is missing it stays null. Members with unknown
  // names are ignored and are lost if the packet is written again.
  if (const auto it = j.find("data"); it != j.end()) p.data = *it;
  if (!ReadBool(j, "uac", p.uac) || !ReadBool(j, "handle_self_ipc", p.handle_self_ipc) ||
      !ReadU64(j, "send_time_us", p.send_time_us) || !ReadString(j, "unique_id", p.unique_id) ||
      !ReadU64(j, "from_process_id", p.from_process_id) || !ReadU64(j, "to_process_id", p.to_process_id) ||
      !ReadString(j, "response_channel", p.response_channel)) {
    return std::nullopt;
  }
  return p;
}

// For own process 4242, a target process of 0 or 4242 passes the second check and 4243 fails it.
FilterVerdict Filtered(const IpcPacket& p, std::int32_t own_id, std::uint64_t own_process_id) {
  if (p.to != own_id) return FilterVerdict::kOtherClient;
  // A packet without a target process is dropped too: senders always set it.
  if (!p.to_process_id || (*p.to_process_id != 0 && *p.to_process_id != own_process_id)) {
    return FilterVerdict::kOtherProcess;
  }
  // An absent handle_self_ipc counts as false. A packet without from_process_id cannot be
  // recognised as the receiver's own, so it passes.
  if (!(p.handle_self_ipc && *p.handle_self_ipc) && p.from_process_id && *p.from_process_id == own_process_id) {
    return FilterVerdict::kSelf;
  }
  return FilterVerdict::kPass;
}

const char* FilterMessage(FilterVerdict verdict) {
  switch (verdict) {
    case FilterVerdict::kOtherClient: return "Target client not matched.";
    case FilterVerdict::kOtherProcess: return "Target pid not matched.";
    case FilterVerdict::kSelf: return "Skip self ipc message.";
    case FilterVerdict::kPass: break;
  }
  return "";
}

}  // namespace ipc
