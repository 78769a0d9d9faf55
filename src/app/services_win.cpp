#include "app/services_win.h"

#include <windows.h>
#include <objbase.h>

#include <cctype>

#include "app/product_state.h"
#include "base/busy_retry.h"
#include "base/inflate.h"
#include "base/text.h"
#include "config/global_config.h"
#include "ipc/ipc.h"
#include "platform/checked_write_win.h"
#include "platform/drives_win.h"
#include "platform/folder_security_win.h"
#include "platform/process_win.h"
#include "platform/registry_win.h"
#include "platform/resource_win.h"
#include "platform/shell_open_win.h"
#include "platform/system_folders_win.h"
#include "report/installer_events.h"
#include "ui/toast_win.h"
#include "report/telemetry_reporter.h"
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

std::int64_t NowTicks() {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// Resource "CUSTOM" 103, the 7-Zip library, written to `path` (replaced):
// 0, or the Windows error code of the failing call. No resource: nothing to do.
std::optional<std::string> SevenZipLibrary() {
  const auto packed = platform::ResourceBytes(nullptr, ZV_IDR_SEVENZIP_DLL, L"CUSTOM");
  if (!packed) return std::nullopt;
  constexpr std::size_t kLargestLibrary = 16u << 20;
  return base::Inflate(*packed, kLargestLibrary);
}

static std::uint32_t WriteUnzipTool(const base::fs::path& path) {
  const std::optional<std::string> library = SevenZipLibrary();
  if (!library) return ERROR_INVALID_DATA;
  std::error_code ec;
  if (path.has_parent_path()) base::fs::create_directories(path.parent_path(), ec);
  return platform::WriteBytesToFile(path.wstring(), *library);
}

shell::ShellIntegration ProductShell() {
  return shell::ShellIntegration(Process().registry, *Process().paths, shell::WindowsShellOps(Process().paths->InstallPath()));
}

// Whether two paths name the same place as Windows compares them (any case).
static bool SamePath(const base::fs::path& a, const std::wstring& b) {
  const std::wstring x = a.lexically_normal().wstring();
  const std::wstring y = base::fs::path(b).lexically_normal().wstring();
  return !y.empty() && CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()),
                                            TRUE) == CSTR_EQUAL;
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

void MarkInstallUnfinished(bool unfinished) {
  if (!Process().paths->WriteQword(base::Hive::kLocalMachine, base::ProductPaths::kProductKey,
                                   kInstallUnfinishedValue, unfinished ? 1 : 0)) {
    ZV_LOG_ERROR("cannot {} the unfinished-install mark", unfinished ? "set" : "clear");
  }
}

install::InstallEnv MakeInstallEnv() {
  Services& s = Process();
  install::InstallEnv env;
  env.ipc_send = [](const ipc::IpcPacket& packet, bool global) {
    return ipc::IpcSend(packet, global ? ipc::kGlobal : ipc::kLocal);
  };
  env.own_client_id = ipc::OwnClientId();
  env.store_state = [](const install::InstallerAppInstallState& state) {
    static config_table::InstallStateTable* table = [] {
      const base::fs::path folder = ProductDbFolder();
      return folder.empty() ? nullptr : new config_table::InstallStateTable(folder);
    }();
    if (table && table->is_open()) table->Put(state.pkgname, state.ToJson());
  };
  env.write_unzip_tool = WriteUnzipTool;
  env.unzip = [](const base::fs::path& tool, const base::fs::path& archive, const std::string& md5,
                 const base::fs::path& destination) {
    std::unique_ptr<archive::SevenZip>& library = Process().sevenzip;
    if (!library) {
      // Loaded from the run's administrators-only folder, held unchangeable
      // from the check until it is loaded.
      archive::ArchiveResult error;
      library = archive::SevenZip::LoadHeld(tool.wstring(), tool.parent_path().wstring(), SleepFor, &error);
      if (!library) return install::UnzipResult{false, error.code, error.message, false, {}};
    }
    // Checked and unpacked through one handle that nobody can change while
    // it is open: the bytes unpacked are the bytes whose MD5 matched.
    DWORD error = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    base::RetryWhileBusy(base::WideToUtf8(archive.filename().wstring()), [&] {
      file = platform::OpenFileForUse(archive.wstring(), error);
      return static_cast<std::uint32_t>(error);
    }, SleepFor);
    if (file == INVALID_HANDLE_VALUE) {
      return install::UnzipResult{false, static_cast<std::int32_t>(error),
                                  "cannot open " + base::WideToUtf8(archive.wstring()), false, {}};
    }
    std::string found = platform::Md5HexOfOpenFile(file).value_or("null");
    for (char& ch : found) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string expected = md5;
    for (char& ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (found != expected) {
      CloseHandle(file);
      return install::UnzipResult{false, 0, "the archive is not the release's", true, found};
    }
    const archive::ArchiveResult r = library->ExtractOpened(static_cast<void*>(file), destination.wstring());
    CloseHandle(file);
    return install::UnzipResult{r.ok, r.code, r.message, false, {}};
  };
  // Each component's Setup.exe runs from its unpacked folder in the data
  // root, held unchangeable from the check until the program has started.
  env.run_setup = [](const base::fs::path& program, const std::wstring& parameters) {
    return platform::RunHeldProgram(program.wstring(), config::Config().data_dir, parameters, SleepFor);
  };
  env.delete_product_keys = [] {
    platform::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, base::ProductPaths::kProductKey);
    platform::RegDeleteKeyTree(HKEY_CURRENT_USER, base::ProductPaths::kProductKey);
  };
  env.is_reinstall = [] { return app::IsReinstall(); };
  env.sleep = SleepFor;
  env.now_ticks = NowTicks;
  if (s.tools_dir.empty()) {
    GUID id{};
    wchar_t text[40] = {};
    CoCreateGuid(&id);
    StringFromGUID2(id, text, 40);
    s.tools_dir = base::fs::path(platform::ProgramDataFolder()) / (std::wstring(L"ZentrovaInstaller-") + text);
  }
  env.working_dir = s.tools_dir;
  env.show_toast = ui::ShowToast;
  env.free_bytes = [](const base::fs::path& folder) { return platform::FreeBytesOnVolumeOf(folder.wstring()); };
  // The install and data roots, which the product runs from, also need a
  // chain of administrators' folders above them.
  env.protect_folder = [](const base::fs::path& folder) {
    const config::GlobalConfig& c = config::Config();
    const bool root = SamePath(folder, c.install_dir) || SamePath(folder, c.data_dir);
    return root ? platform::EnsureAdminsOnlyRoot(folder.wstring()) : platform::EnsureAdminsOnlyFolder(folder.wstring());
  };
  return env;
}

install::FrontEndEnv MakeFrontEndEnv() {
  config::GlobalConfig& c = config::Config();
  install::FrontEndEnv env;
  env.launch_store = [&c] { ui::LaunchStoreAfterInstall(c, StoreLaunchEnvironment()); };
  env.report_common_action = [](const std::string& state) {
    report::ReportCommonAction(state);
  };
  env.report_failure = ReportFailure;
  env.is_product_installed = [] { return app::IsProductInstalled(); };
  env.create_desktop_link = [] { return ProductShell().CreateDesktopLink(); };
  env.create_start_menu_link = [] { return ProductShell().CreateProductShortcut(kStartMenu, 4); };
  env.read_desktop_mark = [] { return std::uint64_t{ProductShell().DesktopLinkMarked()}; };
  env.set_desktop_mark = [] { ProductShell().MarkDesktopLink(); };
  env.install_finished = [] { MarkInstallUnfinished(false); };
  return env;
}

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
