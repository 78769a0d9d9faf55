// Process entry and lifetime of ZentrovaInstaller.exe: Initialize brings the
// process-wide services up in a fixed order, wWinMain picks the front-end and
// the task, Uninitialize tears down, and the process returns the ExitCode the
// run left in the configuration record.
//
// Steps whose subsystems this build does not contain yet (telemetry,
// self-update, the window kit, the front-ends and tasks) are named seams
// below that log "not available in this build".
#include <windows.h>
#include <objbase.h>

#include <memory>
#include <optional>

#include "app/exception_handler_win.h"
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
#include "net/curl_http.h"
#include "platform/winhttp_client_win.h"
#include "report/vexlor_client.h"
#include "services/client_update_request.h"
#include "services/endpoints.h"
#include "ui/store_launch.h"
#include "ipc/ipc.h"
#include "platform/drives_win.h"
#include "platform/ipc_channel_win.h"
#include "platform/process_win.h"
#include "platform/registry_store_win.h"
#include "platform/resource_win.h"
#include "platform/system_folders_win.h"
#include "resource_ids.h"

namespace {

// The command line is parsed during static initialisation, before wWinMain.
const bool g_options_parsed = [] {
  config::Config().options.Parse(config::SplitCommandLine(GetCommandLineW()));
  return true;
}();

struct Services {
  platform::Win32RegistryStore registry;
  std::unique_ptr<base::ProductPaths> paths;
  bool com_initialised = false;
};
Services& Process() {
  static auto* services = new Services();
  return *services;
}

// Logged from the calling step, so the log names where the seam is.
#define NotAvailable(step) ZV_LOG("{}: not available in this build", step)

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

  ipc::SetProcessFacts(platform::CurrentProcessFacts());
  ipc::IpcStart(c.install_action == 1 ? ipc::kClientInstallerDownloader : ipc::kClientInstaller,
                {&platform::ChannelKitInstance(), &s.registry, {}});
  ZV_LOG("ipc client {} started, elevated: {}", ipc::ClientName(ipc::OwnClientId()), platform::IsProcessElevated());

  if (!app::IsProductInstalled() &&
      app::IsAnotherInstallerRunning(c.channel_id, c.install_action, platform::IsProcessElevated())) {
    c.ExitCode = 101;
    ZV_LOG("another installer is running");
    if (c.install_mode != 2) {
      NotAvailable("message box");
      if (HWND other = FindWindowW(L"quillon_install", nullptr)) ShowWindow(other, SW_SHOWNORMAL);
    }
    NotAvailable("installer failure event");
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

// The first step of the install task's download stage, run on its own until
// the task exists: which release the service offers. True when one was offered.
bool RequestRelease() {
  config::GlobalConfig& c = config::Config();
  const base::ProductPaths& paths = *Process().paths;
  const std::string url = services::ServiceUrl(services::Service::kClientUpdate, services::ApiDebugMode(paths),
                                               services::LoadServiceHosts(paths));
  NotAvailable("environment report");
  const services::UpdateRequestTransport transport{
      net::CurlPost, platform::WinHttpPost,
      [](std::chrono::milliseconds wait) { Sleep(static_cast<DWORD>(wait.count())); }};
  oem::OemTable cache(std::filesystem::path(paths.ProductFolder(base::kProductKind)) / "db",
                      report::VexlorClient::VexlorDeviceId());
  const auto info = install::RequestCompInfo(c, &cache, [&] {
    return services::RequestClientUpdateInfo(c, url, nlohmann::json::object(), transport);
  });
  if (!info) {
    ZV_LOG_ERROR("request compinfo fail, ExitCode {}", c.ExitCode);
    return false;
  }
  ZV_LOG("release offered: {} exp_id: {} components: {}", info->version, info->exp_id.value_or(""),
         info->components.size());
  for (const data::Component& component : info->components) {
    ZV_LOG("component: {} type {} version {} size {} md5 {} url {}", component.name, component.type,
           component.version, component.size, component.md5, component.url);
  }
  return true;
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
  NotAvailable("front-end and install task");
  if (task == app::Task::kInstall) {
    curl_global_init(CURL_GLOBAL_ALL);
    // Until the install task exists, the silent front-end's completion step
    // (the hand-over to the store, unless pull-up type 0) follows the
    // release request, so the hand-over can be seen working end to end.
    if (RequestRelease() && front_end == app::FrontEnd::kInstallSilent && c.pullup_type != 0) {
      ui::LaunchStoreAfterInstall(c, StoreLaunchEnvironment());
    }
  }

  Uninitialize();
  return config::Config().ExitCode;
}
