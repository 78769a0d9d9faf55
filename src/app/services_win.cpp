#include "app/services_win.h"

#include <windows.h>

#include "app/product_state.h"
#include "base/inflate.h"
#include "base/text.h"
#include "config/global_config.h"
#include "ipc/ipc.h"
#include "platform/folder_security_win.h"
#include "platform/process_win.h"
#include "platform/resource_win.h"
#include "platform/shell_open_win.h"
#include "report/installer_events.h"
#include "resource_ids.h"
#include "system/shell_ops_win.h"

namespace app {

Services& Process() {
  static auto* services = new Services();  // never destroyed: a detached task may still use it
  return *services;
}

void ReportFailure(const config::RunRecord& record) {
  report::InstallError e;
  e.install_ui = config::Config().install_ui;
  e.current_component = record.current_component;
  e.error_code = record.exit_code;
  // The loops run to the record's lengths, so the event's arrays must be at least as long.
  for (size_t i = 0; i < record.detail_code.size(); ++i) e.detail_code[i] = record.detail_code[i];
  for (size_t i = 0; i < record.error_message.size(); ++i) e.error_message[i] = record.error_message[i];
  e.duration_ticks = record.duration;
  report::ReportInstallError(e);
}

// The hand-over to the store with the real process snapshot, IPC and shell.
ui::StoreLaunchEnv StoreLaunchEnvironment() {
  ui::StoreLaunchEnv env;
  env.is_process_running = platform::IsProcessRunning;
  env.send = [](const ipc::IpcPacket& packet) { return ipc::IpcSend(packet, ipc::kAutomatic); };
  env.shell_open = [](const std::wstring& file, const std::wstring& parameters) {
    // The store comes from the install root only, whatever links lie on the
    // way, and runs with the user's own rights: the desktop's shell starts
    // it. Only where no desktop shell answers does this process start it.
    platform::HeldFile held;
    const std::uint32_t refused = platform::RefusalOutside(file, Process().paths->InstallPath(), &held);
    if (refused != 0) return refused;
    const platform::OpenResult started = platform::StartAsUser(file, parameters, SW_SHOWNORMAL);
    ZV_LOG("store start through the desktop shell: {}", platform::Describe(started));
    if (started == platform::OpenResult::kOpened) return std::uint32_t{0};
    if (started != platform::OpenResult::kNoUserShell) return std::uint32_t{ERROR_GEN_FAILURE};
    ZV_LOG("store started by this process");
    return platform::RunProcess(file, parameters, false, L"", SW_SHOWNORMAL);
  };
  // The store program is installed with the engine, in its versioned folder.
  env.store_folder = Process().paths->ProductFolder(base::kEmulatorKind);
  env.own_client_id = ipc::OwnClientId();
  return env;
}

void SleepFor(std::chrono::milliseconds wait) { Sleep(static_cast<DWORD>(wait.count())); }

// Wall-clock time in 100 ns steps since 1601 (UTC): one second is 10,000,000 ticks, and a clock
// change shifts differences.
std::int64_t NowTicks() {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32; high 1
  // and low 2 give 4,294,967,298.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

std::optional<std::string> SevenZipLibrary() {
  const auto packed = platform::ResourceBytes(nullptr, ZV_IDR_SEVENZIP_DLL, L"CUSTOM");
  if (!packed) return std::nullopt;
  constexpr std::size_t kLargestLibrary = 16u << 20;
  return base::Inflate(*packed, kLargestLibrary);
}

shell::ShellIntegration ProductShell() {
  return shell::ShellIntegration(Process().registry, *Process().paths, shell::WindowsShellOps(Process().paths->InstallPath()));
}

base::fs::path ProductDbFolder() {
  const base::fs::path root = Process().paths->InstallPath();
  for (const base::fs::path& folder : {root, root / L"Data", root / L"Data" / L"db"}) {
    const std::uint32_t error = folder == root ? platform::EnsureAdminsOnlyRoot(folder.wstring())
                                               : platform::EnsureAdminsOnlyFolder(folder.wstring());
    if (error) {
      ZV_LOG_ERROR("protect folder fail, path: {}, native code: {}", base::WideToUtf8(folder.wstring()), error);
      return {};
    }
  }
  return root / L"Data" / L"db";
}

// Clearing writes 0, which ComputeProductInstalled reads like a missing value. If clearing fails,
// a set mark stays and the next run counts the product as not installed.
void MarkInstallUnfinished(bool unfinished) {
  if (!Process().paths->WriteQword(base::Hive::kLocalMachine, base::ProductPaths::kProductKey,
                                   kInstallUnfinishedValue, unfinished ? 1 : 0)) {
    ZV_LOG_ERROR("cannot {} the unfinished-install mark", unfinished ? "set" : "clear");
  }
}

// Packet handlers get a reference to the packet's JSON, not the packet itself, so one that keeps
// data past its return must copy it. The handler's bool goes back to IPC unchanged.
void SubscribeToIpc(install::InstallWrapper& front) {
  front.InitIpc(
      [](std::int32_t id, std::function<bool(const nlohmann::json&)> handler) {
        ipc::RegisterHandler(id, [handler = std::move(handler)](std::shared_ptr<ipc::IpcPacket> packet) {
          return handler(packet->data);
        });
      },
      [](std::int32_t id, std::function<nlohmann::json(const nlohmann::json&)> responder) {
        ipc::RegisterResponder(id, std::move(responder));
      });
}

}  // namespace app
