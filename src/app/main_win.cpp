// Process entry and lifetime of ZentrovaInstaller.exe: Initialize brings the
// process-wide services up in a fixed order, wWinMain picks the front-end and
// the task, Uninitialize tears down, and the process returns the ExitCode the
// run left in the configuration record.
//
// Steps whose subsystems this build does not contain yet (telemetry,
// self-update, the window kit and the window front-ends) are named seams
// below that log "not available in this build".
#include <windows.h>
#include <objbase.h>

#include <memory>
#include <optional>

#include "app/exception_handler_win.h"
#include "config/exit_code.h"
#include "app/firewall_win.h"
#include "app/frontend_choice.h"
#include "app/product_state.h"
#include "app/single_instance_win.h"
#include "base/file_util.h"
#include "base/log.h"
#include "base/text.h"
#include "config/command_line.h"
#include "config/startup.h"
#include "install/comp_info.h"
#include "install/frontend.h"
#include "install/install_task.h"
#include "install/reinstall_task.h"
#include "archive/sevenzip_win.h"
#include "system/shell_ops_win.h"
#include "system/shell_integration.h"
#include "net/curl_http.h"
#include "net/winhttp_client_win.h"
#include "report/vexlor_client.h"
#include "services/client_update_request.h"
#include "services/endpoints.h"
#include "ui/store_launch.h"
#include "ipc/ipc.h"
#include "platform/drives_win.h"
#include "ipc/channel_kit_win.h"
#include "platform/process_win.h"
#include "platform/registry_store_win.h"
#include "platform/registry_win.h"
#include "report/installer_events.h"
#include "report/telemetry_reporter.h"
#include "platform/resource_win.h"
#include "platform/system_folders_win.h"
#include "resource_ids.h"

namespace {

// The command line is parsed during static initialisation, before wWinMain.
const bool g_options_parsed = [] {
  config::Config().options.Parse(config::SplitCommandLine(GetCommandLineW()));
  return true;
}();

// Process-wide services; never destroyed, so a task left running on its
// detached thread (103) never uses one that is gone.
struct Services {
  platform::Win32RegistryStore registry;
  std::unique_ptr<base::ProductPaths> paths;
  std::unique_ptr<oem::OemTable> oem_cache;
  bool com_initialised = false;
};
Services& Process() {
  static auto* services = new Services();
  return *services;
}

// Logged from the calling step, so the log names where the seam is.
#define NotAvailable(step) ZV_LOG("{}: not available in this build", step)

// The installer failure event, from the run's error record.
void ReportFailure() {
  const config::GlobalConfig& c = config::Config();
  report::InstallError e;
  e.install_ui = c.install_ui;
  e.current_component = c.current_component;
  e.error_code = c.ExitCode;
  e.detail_code[0] = c.detail_code_0;
  e.detail_code[1] = c.detail_code_1;
  e.detail_code[2] = c.detail_code_2;
  e.detail_code[3] = c.detail_code_3;
  e.error_message[0] = c.error_message;
  e.error_message[1] = c.error_message_1;
  e.error_message[2] = c.error_message_2;
  e.duration_ticks = c.duration;
  report::ReportInstallError(e);
}

bool Initialize() {
  Services& s = Process();
  const base::SystemFolders folders = platform::QuerySystemFolders();
  base::LogStart(std::filesystem::path(folders.temp + L"\\Corvell\\Zentrova"), "quillon_install");
  ZV_LOG("[cmd]: {}", base::WideToUtf8(GetCommandLineW()));

  s.paths = std::make_unique<base::ProductPaths>(s.registry, folders);
  app::BindProductState(s.paths.get(), [](const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  });

  config::GlobalConfig& c = config::Config();
  platform::Win32DriveProbe drives;
  const std::wstring executable = platform::ModulePath();
  config::Init(c, {executable, s.paths.get(), &drives, [] { return app::IsProductInstalled(); }});
  ZV_LOG("install dir: {} data dir: {} component dir: {}", c.install_dir, c.data_dir, c.component_dir);

  // An administrator may name the CA that service peers are verified against
  // (a private deployment, or the test servers); otherwise the system's roots.
  const std::wstring ca_file =
      s.paths->ReadString(base::Hive::kLocalMachine, base::ProductPaths::kProductKey, L"TrustedCaFile", L"");
  if (!ca_file.empty()) {
    net::SetTrustedCaFile(std::filesystem::path(ca_file));
    ZV_LOG("trusted CA file: {}", ca_file);
  }

  app::AddFirewallRule(executable);
  NotAvailable("telemetry client");
  if (!c.disable_self_update) NotAvailable("self update");

  app::InstallExceptionHandler();

  const auto skin = platform::ResourceBytes(nullptr, ZV_IDR_SKIN_ZIP, L"ZIPRES");
  if (skin && !skin->empty()) {
    NotAvailable("window kit skin");
  } else {
    ZV_LOG("no skin archive in this executable");
  }

  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) {
    ZV_LOG_ERROR("fatal: CoInitializeEx fail");
  } else {
    s.com_initialised = true;
  }

  ipc::SetProcessFacts(ipc::CurrentProcessFacts());
  ipc::IpcStart(c.install_action == 1 ? ipc::kClientInstallerDownloader : ipc::kClientInstaller,
                {&ipc::ChannelKitInstance(), &s.registry, {}});
  ZV_LOG("ipc client {} started, elevated: {}", ipc::ClientName(ipc::OwnClientId()), platform::IsProcessElevated());

  if (!app::IsProductInstalled() &&
      app::IsAnotherInstallerRunning(c.channel_id, c.install_action, platform::IsProcessElevated())) {
    c.ExitCode = config::kExitAnotherInstallerRunning;
    ZV_LOG("another installer is running");
    if (c.install_mode != 2) {
      NotAvailable("message box");
      if (HWND other = FindWindowW(L"quillon_install", nullptr)) ShowWindow(other, SW_SHOWNORMAL);
    }
    ReportFailure();
    return false;
  }

  base::RemoveAllWithRetry(std::filesystem::path(s.paths->TempFolder(base::kTempInstallResources)));
  return true;
}

void Uninitialize() {
  Services& s = Process();
  ipc::IpcStop();
  if (s.com_initialised) {
    CoUninitialize();
    s.com_initialised = false;
  }
  app::RemoveFirewallRule();
  NotAvailable("telemetry upload stop");
  base::LogStop();
}

// The hand-over to the store with the real process snapshot, IPC and shell.
ui::StoreLaunchEnv StoreLaunchEnvironment() {
  ui::StoreLaunchEnv env;
  env.is_process_running = platform::IsProcessRunning;
  env.send = [](const ipc::IpcPacket& packet) { return ipc::IpcSend(packet, ipc::kAutomatic); };
  env.shell_open = [](const std::wstring& file, const std::wstring& parameters) {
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
std::uint32_t WriteUnzipTool(const std::filesystem::path& path) {
  const auto bytes = platform::ResourceBytes(nullptr, ZV_IDR_SEVENZIP_DLL, L"CUSTOM");
  if (!bytes) return 0;
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  return platform::WriteBytesToFile(path.wstring(), *bytes);
}

// Shell and registry integration on this machine.
shell::ShellIntegration ProductShell() {
  return shell::ShellIntegration(Process().registry, *Process().paths, shell::WindowsShellOps());
}
constexpr auto kStartMenu = shell::ShellIntegration::Place::kStartMenu;

install::InstallEnv MakeInstallEnv() {
  Services& s = Process();
  install::InstallEnv env;
  env.ipc_send = [](const ipc::IpcPacket& packet, bool global) {
    return ipc::IpcSend(packet, global ? ipc::kGlobal : ipc::kLocal);
  };
  env.own_client_id = ipc::OwnClientId();
  env.store_state = [](const install::InstallerAppInstallState& state) {
    static config_table::InstallStateTable* table = new config_table::InstallStateTable(
        std::filesystem::path(Process().paths->ProductFolder(base::kProductKind)) / "db");
    if (table->is_open()) table->Put(state.pkgname, state.ToJson());
  };
  env.write_unzip_tool = WriteUnzipTool;
  env.unzip = [](const std::filesystem::path& tool, const std::filesystem::path& archive,
                 const std::filesystem::path& destination) {
    archive::ArchiveResult error;
    auto library = archive::SevenZip::Load(tool.wstring(), &error);
    if (!library) return install::UnzipResult{false, error.code, error.message};
    const archive::ArchiveResult r = library->Extract(archive.wstring(), destination.wstring());
    return install::UnzipResult{r.ok, r.code, r.message};
  };
  env.run_setup = [](const std::filesystem::path& program, const std::wstring& parameters) {
    return platform::RunProcess(program.wstring(), parameters, true, L"", SW_SHOWNORMAL);
  };
  env.delete_product_keys = [] {
    platform::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, base::ProductPaths::kProductKey);
    platform::RegDeleteKeyTree(HKEY_CURRENT_USER, base::ProductPaths::kProductKey);
  };
  env.is_reinstall = [] { return app::IsReinstall(); };
  env.sleep = SleepFor;
  env.now_ticks = NowTicks;
  env.working_dir = s.paths->TempFolder(base::kTempInstallResources);
  return env;
}

install::TaskEnv MakeTaskEnv(oem::OemTable* cache) {
  Services& s = Process();
  config::GlobalConfig& c = config::Config();
  install::TaskEnv env;
  env.cache = cache;
  const std::string url = services::ServiceUrl(services::Service::kClientUpdate, services::ApiDebugMode(*s.paths),
                                               services::LoadServiceHosts(*s.paths));
  env.request_update_info = [url, &c] {
    NotAvailable("environment report");
    const services::UpdateRequestTransport transport{
        net::CurlPost, net::WinHttpPost,
        SleepFor};
    return services::RequestClientUpdateInfo(c, url, nlohmann::json::object(), transport);
  };
  env.set_pre_registry = [&c] { return config::SetPreRegistry(c, *Process().paths); };
  env.set_post_registry = [&c](const std::vector<int>& types) {
    return config::SetPostRegistry(c, *Process().paths, types);
  };
  env.register_product_shell = [&c] { ProductShell().RegisterProductShell(base::Utf8ToWide(c.quillon_main_version)); };
  env.write_auto_start = [&c] { ProductShell().WriteAutoStartSwitches(c.auto_start_market != 0); };
  env.mark_oem_counter = [](const std::string& name) { config::MarkOemCounter(*Process().paths, name); };
  env.query_sdk = [&c] {
    ipc::IpcQuery(ipc::kClientPrxSdk, ipc::kQuerySdkChannel, nlohmann::json{{"channel_id", c.channel_id}}, 5000, ipc::kAutomatic);
  };
  env.throttle_clock = NowTicks;
  env.download.fallback = [](const std::string& url, const std::filesystem::path& path,
                             std::function<void(double)> progress) {
    return net::WinHttpDownload(url, path, std::move(progress));
  };
  env.download.sleep = SleepFor;
  return env;
}

install::FrontEndEnv MakeFrontEndEnv() {
  config::GlobalConfig& c = config::Config();
  install::FrontEndEnv env;
  env.launch_store = [&c] { ui::LaunchStoreAfterInstall(c, StoreLaunchEnvironment()); };
  env.report_common_action = [](const std::string& state) {
    report::TelemetryReporter::Report("common_action", {{"state", state}});
  };
  env.report_failure = ReportFailure;
  env.is_product_installed = [] { return app::IsProductInstalled(); };
  env.create_desktop_link = [] { return ProductShell().CreateDesktopLink(); };
  env.create_start_menu_link = [] { return ProductShell().CreateProductShortcut(kStartMenu, 4); };
  env.read_desktop_mark = [] { return std::uint64_t{ProductShell().DesktopLinkMarked()}; };
  env.set_desktop_mark = [] { ProductShell().MarkDesktopLink(); };
  return env;
}

// The reinstall's steps on this machine: the kept store UI library, the shell
// entries, and the store and net-bar peers over IPC.
install::ReinstallEnv MakeReinstallEnv() {
  const base::ProductPaths& paths = *Process().paths;
  config::GlobalConfig& c = config::Config();
  install::ReinstallEnv env;
  env.backup = paths.DefaultAppDataDir() + L"\\quillon.bak";
  env.library = paths.ProductFolder(base::kEmulatorKind) + L"\\store_ui_dll.dll";
  env.copy_replacing = [](const std::wstring& from, const std::wstring& to) {
    if (CopyFileW(from.c_str(), to.c_str(), FALSE)) return true;
    ZV_LOG_ERROR("copy {} to {} failed, native code: {}", base::WideToUtf8(from), base::WideToUtf8(to),
                 GetLastError());
    return false;
  };
  env.create_desktop_link = [] { return ProductShell().CreateDesktopLink(); };
  env.create_start_menu_link = [] { return ProductShell().CreateProductShortcut(kStartMenu, 4); };
  env.register_apk_association = [] { return ProductShell().RegisterApkAssociation(); };
  env.register_context_menu = [] { return ProductShell().RegisterContextMenu(); };
  env.register_product_shell = [&c] {
    // A reinstall asks no service for its release, so unless the install
    // configuration names one, the version shown in the uninstall entry is
    // the one the first install registered (not the placeholder "1.0.0.0").
    std::wstring version = base::Utf8ToWide(c.quillon_main_version);
    if (version == L"1.0.0.0") version = Process().paths->Version(base::kProductKind);
    return ProductShell().RegisterProductShell(version);
  };
  env.send_global = [](const ipc::IpcPacket& packet) { return ipc::IpcSend(packet, ipc::kGlobal); };
  env.query_netbar = [] { ipc::IpcQuery(ipc::kClientNetbar, ipc::kQueryNetbar, nullptr, 2000, ipc::kAutomatic); };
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

// The silent front-end with the install task: the whole run. The caller
// keeps the front-end until IPC has stopped.
std::shared_ptr<install::InstallWrapper> RunSilentInstall() {
  config::GlobalConfig& c = config::Config();
  Services& s = Process();
  s.oem_cache = std::make_unique<oem::OemTable>(
      std::filesystem::path(s.paths->ProductFolder(base::kProductKind)) / "db", report::VexlorClient::VexlorDeviceId());
  auto front = std::make_shared<install::InstallSilent>(c, MakeFrontEndEnv());
  SubscribeToIpc(*front);
  front->SetTask(std::make_unique<install::Install>(c, front, MakeInstallEnv(), MakeTaskEnv(s.oem_cache.get())));
  front->Exec();
  return front;
}

// A reinstall chooses a window; until the windows are built it runs without
// one (it asks the user nothing: every choice comes from the configuration).
std::shared_ptr<install::InstallWrapper> RunReinstallWithoutWindow() {
  config::GlobalConfig& c = config::Config();
  auto front = std::make_shared<install::InstallWithoutWindow>(c, MakeFrontEndEnv());
  SubscribeToIpc(*front);
  front->SetTask(std::make_unique<install::Reinstall>(c, front, MakeInstallEnv(), MakeReinstallEnv()));
  front->Exec();
  return front;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*command_line*/, int /*show*/) {
  if (!Initialize()) {
    Uninitialize();
    return 0;
  }
  NotAvailable("device identifier (svid)");
  NotAvailable("environment status report");

  const config::GlobalConfig& c = config::Config();
  const bool reinstall = app::IsReinstall();
  const app::FrontEnd front_end = app::ChooseFrontEnd(c.install_mode, c.install_ui, reinstall);
  const app::Task task = app::ChooseTask(reinstall);
  ZV_LOG("front-end: {} task: {}", app::Name(front_end), app::Name(task));
  // Held past Uninitialize: IPC, which calls into the front-end, stops there.
  std::shared_ptr<install::InstallWrapper> front;
  if (task == app::Task::kInstall && front_end == app::FrontEnd::kInstallSilent) {
    curl_global_init(CURL_GLOBAL_ALL);
    front = RunSilentInstall();
  } else if (task == app::Task::kReinstall) {
    ZV_LOG("{}: not available in this build, the reinstall runs without a window", app::Name(front_end));
    front = RunReinstallWithoutWindow();
  } else {
    NotAvailable(app::Name(front_end));
  }

  Uninitialize();
  front.reset();
  return config::Config().ExitCode;
}
