// The environments that give the install engine, the reinstall and the
// front-ends their real steps on this machine: IPC, the unpacking library and
// the checked unpack, the setup programs, the update service, the registry,
// the shell, the OEM marks and the WinHTTP fallback.
#include "app/task_env_win.h"

#include <windows.h>
#include <objbase.h>

#include <cctype>
#include <utility>

#include "app/product_state.h"
#include "app/services_win.h"
#include "app/telemetry_win.h"
#include "app/trusted_publisher_win.h"
#include "base/busy_retry.h"
#include "base/text.h"
#include "config/global_config.h"
#include "config/startup.h"
#include "ipc/ipc.h"
#include "net/curl_http.h"
#include "net/winhttp_client_win.h"
#include "platform/checked_write_win.h"
#include "platform/drives_win.h"
#include "platform/folder_security_win.h"
#include "platform/process_win.h"
#include "platform/registry_win.h"
#include "platform/resource_win.h"
#include "platform/system_folders_win.h"
#include "report/installer_events.h"
#include "services/client_update_request.h"
#include "services/endpoints.h"
#include "telemetry/vexlor_client.h"
#include "ui/toast_win.h"

namespace app {
namespace {

// The 7-Zip library carried in this executable, written to `path` (replaced):
// 0, or the Windows error code of the failing call.
std::uint32_t WriteUnzipTool(const base::fs::path& path) {
  const std::optional<std::string> library = SevenZipLibrary();
  if (!library) return ERROR_INVALID_DATA;
  std::error_code ec;
  if (path.has_parent_path()) base::fs::create_directories(path.parent_path(), ec);
  return platform::WriteBytesToFile(path.wstring(), *library);
}

// Whether two paths name the same place as Windows compares them (any case).
bool SamePath(const base::fs::path& a, const std::wstring& b) {
  const std::wstring x = a.lexically_normal().wstring();
  const std::wstring y = base::fs::path(b).lexically_normal().wstring();
  return !y.empty() && CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()),
                                            TRUE) == CSTR_EQUAL;
}

}  // namespace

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
    base::ScopedHandle file;
    base::RetryWhileBusy(base::WideToUtf8(archive.filename().wstring()), [&] {
      file = platform::OpenFileForUse(archive.wstring(), error);
      return static_cast<std::uint32_t>(error);
    }, SleepFor);
    if (!file) {
      return install::UnzipResult{false, static_cast<std::int32_t>(error),
                                  "cannot open " + base::WideToUtf8(archive.wstring()), false, {}};
    }
    std::string found = platform::Md5HexOfOpenFile(file.get()).value_or("null");
    for (char& ch : found) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string expected = md5;
    for (char& ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (found != expected) {
      return install::UnzipResult{false, 0, "the archive is not the release's", true, found};
    }
    const archive::ArchiveResult r = library->ExtractOpened(static_cast<void*>(file.get()), destination.wstring());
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

install::TaskEnv MakeTaskEnv(oem::OemTable* cache) {
  Services& s = Process();
  config::GlobalConfig& c = config::Config();
  install::TaskEnv env;
  env.cache = cache;
  const std::string url = services::ServiceUrl(services::Service::kClientUpdate, services::ApiDebugMode(*s.paths),
                                               services::LoadServiceHosts(*s.paths));
  env.request_update_info = [url, &c = std::as_const(c)] {
    const services::UpdateRequestTransport transport{net::CurlPost, net::WinHttpPost, SleepFor};
    services::UpdateInfoResult result =
        services::RequestClientUpdateInfo(c, url, EnvInfoJson(*Process().paths), transport);
    ReleaseEnvStatusReport();
    return result;
  };
  env.set_pre_registry = [&c] { return config::SetPreRegistry(c, *Process().paths); };
  env.mark_install_unfinished = MarkInstallUnfinished;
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
  env.download.fallback = [](const std::string& url, const base::fs::path& path,
                             std::function<void(double)> progress) {
    return net::WinHttpDownload(url, path, std::move(progress));
  };
  env.download.ca_file = base::PathToUtf8(net::TrustedCaFile());
  env.download.free_bytes = [] { return platform::FreeBytesOnVolumeOf(config::Config().component_dir); };
  env.download.proxy_for = [](const std::string& url) {
    const net::ProxyResolver resolve = net::CurrentProxyResolver();
    return resolve != nullptr ? resolve(url) : std::string();
  };
  return env;
}

void OpenOemCache() {
  Services& s = Process();
  if (s.oem_cache) return;
  const base::fs::path folder = ProductDbFolder();
  if (folder.empty()) return;
  s.oem_cache = std::make_unique<oem::OemTable>(folder, telemetry::VexlorClient::VexlorDeviceId());
}

// The reinstall's steps on this machine: the kept store UI library, the shell
// entries, and the store and net-bar peers over IPC.
install::ReinstallEnv MakeReinstallEnv() {
  const base::ProductPaths& paths = *Process().paths;
  config::GlobalConfig& c = config::Config();
  install::ReinstallEnv env;
  env.backup = paths.DefaultAppDataDir() + L"\\quillon.bak";
  env.library = paths.ProductFolder(base::kEmulatorKind) + L"\\store_ui_dll.dll";
  // The backup lies in the user's roaming folder, the library goes into the
  // product's folder and is loaded by the store: only a library of our
  // publisher is copied, from the very handle its signature was checked on.
  env.copy_replacing = [](const std::wstring& from, const std::wstring& to) {
    std::string refused;
    const DWORD error = CopySignedFile(from, to, refused);
    if (error == 0) return true;
    if (!refused.empty()) ZV_LOG_ERROR("the backup {} is refused: {}", base::WideToUtf8(from), refused);
    ZV_LOG_ERROR("copy {} to {} failed, native code: {}", base::WideToUtf8(from), base::WideToUtf8(to), error);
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

}  // namespace app
