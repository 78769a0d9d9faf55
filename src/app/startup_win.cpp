// Start-up and shut-down of the process-wide services, in a fixed order:
// the log, the product's paths and settings, the configuration, the trusted
// CA and proxy, the data root's protection, telemetry, the self-update, the
// exception handler, the skin, COM, IPC and the single-installer check.
#include "app/startup_win.h"

#include <windows.h>
#include <objbase.h>

#include <memory>

#include "app/feedback_win.h"
#include "app/firewall_win.h"
#include "app/product_state.h"
#include "app/self_update_win.h"
#include "app/services_win.h"
#include "app/single_instance_win.h"
#include "app/telemetry_win.h"
#include "app/exception_handler_win.h"
#include "base/admin_settings.h"
#include "base/file_util.h"
#include "base/log.h"
#include "base/remove_tree.h"
#include "base/text.h"
#include "config/exit_code.h"
#include "config/startup.h"
#include "ipc/channel_kit_win.h"
#include "ipc/ipc.h"
#include "net/cgi_monitor.h"
#include "net/curl_http.h"
#include "net/request_signing.h"
#include "net/system_proxy_win.h"
#include "platform/checked_write_win.h"
#include "platform/drives_win.h"
#include "platform/folder_security_win.h"
#include "platform/process_win.h"
#include "platform/resource_win.h"
#include "platform/system_folders_win.h"
#include "report/telemetry_reporter.h"
#include "resource_ids.h"
#include "system/sqlite_store.h"
#include "telemetry/vexlor_client.h"
#include "ui/kit/skin_archive.h"
#include "ui/message_box_win.h"

namespace app {
namespace {

// The skin for the windows, from resource "ZIPRES" 102 (none: logged).
void RegisterSkin() {
  const auto skin = platform::ResourceBytes(nullptr, ZV_IDR_SKIN_ZIP, L"ZIPRES");
  if (!skin || skin->empty()) {
    ZV_LOG("no skin archive in this executable");
    return;
  }
  kit::SetSkin(kit::SkinArchive::Open(std::string(*skin)));
}

// For a run that will show a window: on a worker, what its first paint
// would otherwise wait for (the desktop), started before the policy request
// so that the two overlap.
void PrepareWindowInBackground() {
  // The desktop every window belongs to: free where it already runs; under
  // Wine its process is started on first use, about half a second that would
  // otherwise come after the policy answer. (Decoding the start card's
  // pictures here as well was measured: on two cores it slowed the policy
  // request as much as it saved the first paint.)
  Process().window_preparation = std::thread([] { GetDesktopWindow(); });
}

// The box that tells the user another installer is running.
void ShowAnotherInstallerBox() {
  const config::GlobalConfig& c = config::Config();
  ui::BoxEnv env;
  env.facts = [&c] {
    report::UiFacts f;
    f.install_ui = c.install_ui;
    f.error_code = config::kExitAnotherInstallerRunning;
    return f;
  };
  env.window_title = c.display_name.empty() ? L"CorvellZentrova" : base::Utf8ToWide(c.display_name);
  env.join_group = JoinGroupFeedback;
  ui::TinyMessageBox::Show(nullptr, "quit_install_card", "none_card", "下载提示", "检测到有另一安装进程运行中。", env,
                           "确认", "");
}

// A download folder named on the command line may hold anything of the
// user's, links included: the archives go into "ZentrovaDownload" inside it,
// administrators-only from its creation, the same folder on every run (a
// download-only run and a later install-only run meet there, and a failed
// download resumes). One that exists is used only when it is no link and an
// administrator made it; else a folder made for this run, and when none can
// be made there, the data root's default folder.
void UseDownloadFolder(config::GlobalConfig& c) {
  std::error_code ec;
  const base::fs::path chosen = base::fs::absolute(base::fs::path(c.component_dir), ec);
  if (!ec) {
    const std::wstring fixed = (chosen / L"ZentrovaDownload").wstring();
    const std::uint32_t refused = platform::EnsureAdminsOnlyFolder(fixed);
    if (refused == 0) {
      c.component_dir = fixed;
      return;
    }
    std::uint32_t error = 0;
    const std::wstring fresh = platform::CreateFreshAdminsOnlyFolder(chosen.wstring(), L"ZentrovaDownload-", &error);
    if (!fresh.empty()) {
      ZV_LOG_ERROR("download folder {} is not used (error {}), downloading into {}", fixed, refused, fresh);
      c.component_dir = fresh;
      return;
    }
  }
  const std::wstring fallback = c.data_dir + L"\\Component";
  ZV_LOG_ERROR("download directory {} cannot take a download folder, using {}", c.component_dir, fallback);
  c.component_dir = fallback;
}

}  // namespace

bool Initialize() {
  Services& s = Process();
  const base::SystemFolders folders = platform::QuerySystemFolders();
  if (folders.temp.empty()) {
    // No temporary folder (neither the system nor %TMP%/%TEMP% names one):
    // nowhere for the log or the run's files; never the drive's root instead.
    s.early_exit_code = config::kExitFailedWithoutCode;
    return false;
  }
  base::LogStart(base::fs::path(folders.temp + L"\\Corvell\\Zentrova"), "quillon_install");
  ZV_LOG("[cmd]: {}", base::WideToUtf8(GetCommandLineW()));
  for (const std::string& ignored : config::Config().options.IgnoredArguments()) {
    ZV_LOG_ERROR("[cmd]: ignored, {}", ignored);
  }

  s.paths = std::make_unique<base::ProductPaths>(s.registry, folders);
  for (const std::wstring& name : base::MoveAdminSettings(*s.paths)) {
    ZV_LOG("setting {} moved from the product key to HKLM\\{}", name, std::wstring(base::kAdminSettingsKey));
  }
  app::BindProductState(s.paths.get(), [](const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  });

  config::GlobalConfig& c = config::Config();
  const std::wstring executable = platform::ModulePath();
  config::Init(c, {executable, s.paths.get(), &platform::MachineDriveProbe(), [] { return app::IsProductInstalled(); }});
  if (c.own_file_unreadable) {
    // Without its own bytes the installer cannot know its channel or what it
    // was stamped to install: it stops rather than install as someone else.
    ZV_LOG_ERROR("the installer cannot read its own file \"{}\": nothing is installed without its configuration",
                 executable);
    s.early_exit_code = config::kExitFailedWithoutCode;
    return false;
  }
  ZV_LOG("install dir: {} data dir: {} component dir: {}", c.install_dir, c.data_dir, c.component_dir);
  // From here on files and programs are named by full path; the folder the
  // installer was started in (often Downloads, the user's) is no place for
  // anything to be found in.
  SetCurrentDirectoryW(platform::SystemFolder().c_str());

  // An administrator may name the CA that service peers are verified against
  // (a private deployment, or the test servers); otherwise the system's roots.
  const std::wstring ca_file = base::ReadAdminSetting(*s.paths, L"TrustedCaFile");
  if (!ca_file.empty()) {
    net::SetTrustedCaFile(base::fs::path(ca_file));
    ZV_LOG("trusted CA file: {}", ca_file);
  }
  // libcurl requests go through the proxy the system's settings name, as the
  // WinHTTP fallback's do; direct when they name none.
  net::SetProxyResolver(net::SystemProxyFor);
  // Requests carry the telemetry client's device identifier and report how
  // they ended as events of the installer's catalogue.
  net::SetDeviceIdSource(telemetry::VexlorClient::VexlorDeviceId);
  net::SetRequestEventSink(report::TelemetryReporter::Report);

  // Local stores may lie in the user's profile: used only where their paths say.
  sqlite_store::SetPlacementCheck([](const base::fs::path& file, void* handle) {
    return platform::IsStoreWhereNamed(file.wstring(), handle);
  });

  // The policy request below comes before any window; what the window needs
  // is prepared meanwhile.
  if (c.install_mode != base::InstallMode::kSilent) PrepareWindowInBackground();

  app::AddFirewallRule(executable);
  // The data root holds what this elevated process later reads (the event
  // store) and runs (the unpacked components): it is made administrators-only,
  // or refused, before anything creates a file in it.
  const std::uint32_t data_root_refused = platform::EnsureAdminsOnlyRoot(c.data_dir);
  if (data_root_refused != 0) ZV_LOG_ERROR("data root {} cannot be protected, error {}", c.data_dir, data_root_refused);
  app::StartTelemetry(*s.paths, c, data_root_refused == 0);
  if (!c.disable_self_update && app::RunSelfUpdate(*s.paths, c)) return false;

  app::InstallExceptionHandler();

  RegisterSkin();

  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) {
    ZV_LOG_ERROR("fatal: CoInitializeEx fail");
  } else {
    s.com_initialised = true;
  }

  ipc::SetProcessFacts(ipc::CurrentProcessFacts());
  ipc::IpcStart(c.install_action == base::InstallAction::kDownloadOnly ? ipc::kClientInstallerDownloader : ipc::kClientInstaller,
                {&ipc::ChannelKitInstance(), &s.registry, {}});
  ZV_LOG("ipc client {} started, elevated: {}", ipc::ClientName(ipc::OwnClientId()), platform::IsProcessElevated());

  if (!app::IsProductInstalled() &&
      app::IsAnotherInstallerRunning(c.channel_id, c.install_action, platform::IsProcessElevated())) {
    config::RunRecord refused;
    refused.exit_code = config::kExitAnotherInstallerRunning;
    ZV_LOG("another installer is running");
    if (c.install_mode != base::InstallMode::kSilent) {
      ShowAnotherInstallerBox();
      if (HWND other = FindWindowW(L"quillon_install", nullptr)) ShowWindow(other, SW_SHOWNORMAL);
    }
    ReportFailure(refused);
    return false;
  }

  // Folders are made only by the one installer that runs.
  if (c.options.Exist("download-directory")) {
    UseDownloadFolder(c);
    ZV_LOG("component dir: {}", c.component_dir);
  }
  base::RemoveAllWithRetry(base::fs::path(s.paths->TempFolder(base::kTempInstallResources)));
  return true;
}

void Uninitialize() {
  Services& s = Process();
  if (s.window_preparation.joinable()) s.window_preparation.join();
  ipc::IpcStop();
  if (s.com_initialised) {
    CoUninitialize();
    s.com_initialised = false;
  }
  app::RemoveFirewallRule();
  app::StopTelemetry();
  base::LogStop();
}

}  // namespace app
