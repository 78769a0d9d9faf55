// The packets processes of the product exchange, their JSON form, the client
// table and the filter applied to every received packet. Pure code: the
// process facts a new packet needs (elevation, process id, clock, GUIDs) come
// from ProcessFacts, which the IPC start fills in from the platform.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ipc {

// Client ids of the product's processes.
enum : std::int32_t {
  kClientUnknown = 0,
  kClientEmulator = 10002,
  kClientService = 10003,
  kClientAssistant = 10006,
  kClientInstaller = 10008,
  kClientInstallerDownloader = 10011,
  kClientZevadAva = 20001,  // the SDK process
  kClientAppstore = 40001,  // the store
  kClientPrxSdk = 50001,
  kClientNetbar = 70001,
  // Not in the name table, but one of the ids whose liveness is checked.
  kClientLivenessChecked10015 = 10015,
};

// Message ids the installer uses.
enum : std::int32_t {
  kMsgQuery = 9999,
  kMsgPseudoProtocol = 10003,
  kMsgReinstallShow = 10011,
  kMsgInstallProgress = 80001,
  kMsgAppEvent = 50001,
  kMsgInstallCtrl = 50002,
};

// Query ids the installer asks or answers.
enum : std::int32_t {
  kQuerySdkChannel = 10011,     // to the PRX SDK: the channel of a download-only run
  kQueryNetbar = 10015,         // to the net-bar client after a reinstall
  kQueryStopDownload = 50001,   // answered in a download-only run: stop it
};

// "UNKNOWN" for ids outside the table (and for 0 and 10007).
std::string ClientName(std::int32_t id);
// "Global\quillon_ipc_inited_<name>" or "quillon_ipc_inited_<name>".
std::string InitedName(std::int32_t id, bool global);

struct ProcessFacts {
  bool elevated = false;
  std::uint64_t process_id = 0;
  std::string executable_name;                 // file name of the running program
  std::function<std::string()> new_guid;       // upper-case GUID text; empty function: random
  std::function<std::uint64_t()> now_us;       // microseconds since 1970; empty: system clock
};
// Set once at start, before any packet is made; read by any thread after.
void SetProcessFacts(ProcessFacts facts);
const ProcessFacts& Facts();
std::string NewGuidText();
std::uint64_t NowMicroseconds();

// Largest text a packet may have on the wire (its JSON and the terminating
// zero); the channels carry no more than this.
inline constexpr size_t kMaxPacketBytes = 64 * 1024 - 16;

struct IpcPacket {
  IpcPacket() = default;
  // A new packet to send: uac, handle_self_ipc, send time, a new unique id and
  // this process's id are set; to_process_id is 0 (any process of `to`).
  IpcPacket(std::int32_t from, std::int32_t to, std::int32_t msg_id, nlohmann::json data, bool handle_self_ipc);

  std::int32_t from = 0;
  std::int32_t to = 0;
  std::int32_t msg_id = 0;
  nlohmann::json data;
  std::optional<bool> uac;
  std::optional<bool> handle_self_ipc;
  std::optional<std::uint64_t> send_time_us;
  std::optional<std::string> unique_id;
  std::optional<std::uint64_t> from_process_id;
  std::optional<std::uint64_t> to_process_id;
  std::optional<std::string> response_channel;

  nlohmann::json ToJson() const;
  // Compact JSON followed by one zero byte (part of the sent size).
  std::string Serialize() const;
  // Reads the text up to its first zero byte. Nothing when it is not JSON,
  // not an object, lacks "from", "to" or "msg_id", or a member has the wrong
  // type or range. Never throws.
  static std::optional<IpcPacket> Parse(std::string_view bytes);
};

enum class FilterVerdict { kPass, kOtherClient, kOtherProcess, kSelf };
// The three checks in their order; the first that fails decides.
FilterVerdict Filtered(const IpcPacket& packet, std::int32_t own_id, std::uint64_t own_process_id);
// "Target client not matched." and the like; empty for kPass.
const char* FilterMessage(FilterVerdict verdict);

}  // namespace ipc
