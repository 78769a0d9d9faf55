// ipc_peer: a stand-in for the product's other processes (the store, the SDK
// process, clients 50001/70001) as the installer sees them. It speaks the
// same IPC as the installer: registers its inited mutex, listens on its
// client's channel, logs every packet it handles, answers queries as told and
// can send packets of its own.
//
//   ipc_peer [--client ID] [--log FILE] [--answer JSON] [--run-ms N]
//            [--elevated 0|1] [--send TO,MSG_ID,JSON]... [--flood TO,MSG_ID,N]
//            [--ns auto|global|local] [--send-delay-ms N] [--send-gap-ms N] [--handle MSG_ID]... [--stats]
//            [--exit-code N]
//
// Copied as "Zentrova.exe" it is the store: started by the installer with
// --from, --pseudo-protocol and --silent, it logs its command line and its
// arguments as parsed by the C runtime, then listens as client 40001.
//
// The log (default: ipc_peer.jsonl beside the program) gets one JSON object
// per line: {"event":"started", "pid", "client", "command_line", "argv"},
// {"event":"ready"}, {"event":"packet", "packet"}, {"event":"query", "data"},
// {"event":"sent", "to", "msg_id", "ok"}, {"event":"exit"}.
// --elevated chooses the namespace it listens in (default: its token's
// elevation); --stats persists the delivery statistics at exit (HKCU).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "ipc/ipc.h"
#include "ipc/channel_kit_win.h"
#include "platform/registry_store_win.h"

namespace {

using nlohmann::json;

std::mutex g_log_lock;
std::wstring g_log_path;

void Log(json line) {
  std::lock_guard guard(g_log_lock);
  std::ofstream out(std::filesystem::path(g_log_path), std::ios::app | std::ios::binary);
  out << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

std::wstring ExecutablePath() {
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return std::wstring(path, n);
}

std::wstring ExecutableName() {
  const std::wstring path = ExecutablePath();
  return path.substr(path.find_last_of(L"\\/") + 1);
}

struct PlannedSend {
  std::int32_t to = 0;
  std::int32_t msg_id = 0;
  json data;
  int count = 1;
};

// "TO,MSG_ID,REST": REST is JSON for --send, a count for --flood.
bool ParseSend(const std::string& text, PlannedSend& planned, bool flood) {
  const size_t a = text.find(',');
  const size_t b = a == std::string::npos ? a : text.find(',', a + 1);
  if (b == std::string::npos) return false;
  planned.to = std::atoi(text.substr(0, a).c_str());
  planned.msg_id = std::atoi(text.substr(a + 1, b - a - 1).c_str());
  const std::string rest = text.substr(b + 1);
  if (flood) {
    planned.count = std::atoi(rest.c_str());
    planned.data = json::object();
    return planned.count > 0;
  }
  planned.data = json::parse(rest, nullptr, false);
  return !planned.data.is_discarded();
}

}  // namespace

int main(int argc, char** argv) {
  const bool as_store = _wcsicmp(ExecutableName().c_str(), L"Zentrova.exe") == 0;
  std::int32_t client = as_store ? ipc::kClientAppstore : 0;
  std::wstring exe = ExecutablePath();
  g_log_path = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"ipc_peer.jsonl";
  std::optional<json> answer;
  // Started by the installer as the store, it listens a few seconds, long
  // enough for a demo or a test to see it; otherwise a minute unless told.
  int run_ms = as_store ? 5000 : 60000;
  int exit_code = 0;
  int elevated = -1;
  bool stats = false;
  ipc::NamespaceChoice ns = ipc::kAutomatic;
  int send_delay_ms = 0;
  int send_gap_ms = 0;  // between two --send packets
  std::vector<PlannedSend> sends;
  std::set<std::int32_t> handled = {ipc::kMsgPseudoProtocol, ipc::kMsgReinstallShow, ipc::kMsgInstallProgress,
                                    ipc::kMsgAppEvent, ipc::kMsgInstallCtrl};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--client" && value) {
      client = std::atoi(argv[++i]);
    } else if (a == "--log" && value) {
      g_log_path = base::Utf8ToWide(argv[++i]);
    } else if (a == "--answer" && value) {
      answer = json::parse(argv[++i], nullptr, false);
    } else if (a == "--run-ms" && value) {
      run_ms = std::atoi(argv[++i]);
    } else if (a == "--elevated" && value) {
      elevated = std::atoi(argv[++i]);
    } else if ((a == "--send" || a == "--flood") && value) {
      PlannedSend planned;
      if (!ParseSend(argv[++i], planned, a == "--flood")) {
        std::fprintf(stderr, "bad %s value\n", a.c_str());
        return 2;
      }
      sends.push_back(std::move(planned));
    } else if (a == "--handle" && value) {
      handled.insert(std::atoi(argv[++i]));
    } else if (a == "--ns" && value) {
      const std::string v = argv[++i];
      ns = v == "global" ? ipc::kGlobal : v == "local" ? ipc::kLocal : ipc::kAutomatic;
    } else if (a == "--send-gap-ms" && value) {
      send_gap_ms = std::atoi(argv[++i]);
    } else if (a == "--send-delay-ms" && value) {
      send_delay_ms = std::atoi(argv[++i]);
    } else if (a == "--stats") {
      stats = true;
    } else if (a == "--exit-code" && value) {
      exit_code = std::atoi(argv[++i]);
    }
    // Anything else (the store's --from, --pseudo-protocol, --silent) is
    // only recorded below.
  }

  json args = json::array();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  Log({{"event", "started"},
       {"pid", GetCurrentProcessId()},
       {"client", client},
       {"command_line", base::WideToUtf8(GetCommandLineW())},
       {"argv", args}});

  ipc::ProcessFacts facts = ipc::CurrentProcessFacts();
  if (elevated >= 0) facts.elevated = elevated != 0;
  ipc::SetProcessFacts(facts);
  platform::Win32RegistryStore registry;
  ipc::IpcStart(client, {&ipc::ChannelKitInstance(), stats ? &registry : nullptr, {}});
  for (const std::int32_t id : handled) {
    ipc::RegisterHandler(id, [](std::shared_ptr<ipc::IpcPacket> p) {
      Log({{"event", "packet"}, {"packet", p->ToJson()}});
      return true;
    });
  }
  if (answer && !answer->is_discarded()) {
    for (const std::int32_t id : {10011, 10015, 50001, 1000}) {
      ipc::RegisterResponder(id, [reply = *answer](const json& data) {
        Log({{"event", "query"}, {"data", data}});
        return reply;
      });
    }
  }
  Log({{"event", "ready"}});
  if (send_delay_ms > 0 && !sends.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(send_delay_ms));

  for (const PlannedSend& s : sends) {
    if (&s != &sends.front() && send_gap_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(send_gap_ms));
    for (int n = 0; n < s.count; ++n) {
      json data = s.data;
      if (s.count > 1) data["n"] = n;
      ipc::IpcPacket packet(client, s.to, s.msg_id, data, false);
      const bool ok = ipc::IpcSend(packet, ns);
      if (s.count == 1 || !ok) Log({{"event", "sent"}, {"to", s.to}, {"msg_id", s.msg_id}, {"ok", ok}});
    }
    if (s.count > 1) Log({{"event", "flooded"}, {"to", s.to}, {"count", s.count}});
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(run_ms));
  ipc::IpcStop();
  Log({{"event", "exit"}});
  return exit_code;
}
