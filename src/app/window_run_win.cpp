// What the two windowed modes share: the windows' machine steps, and the
// wiring and the task of a window made for the run.
#include "app/window_run_win.h"

#include <windows.h>
#include <shellapi.h>

#include <utility>

#include "app/feedback_win.h"
#include "app/fetchers_win.h"
#include "app/product_state.h"
#include "app/services_win.h"
#include "app/task_env_win.h"
#include "base/admin_settings.h"
#include "base/log.h"
#include "base/text.h"
#include "config/global_config.h"
#include "net/curl_http.h"
#include "net/winhttp_client_win.h"
#include "platform/drives_win.h"
#include "platform/process_win.h"
#include "ui/store_launch.h"

namespace app {
namespace {

// The product addresses; an administrator may point them elsewhere (a
// private deployment, the tests) with values under the product key.
ui::ProductLinks Links() {
  ui::ProductLinks links;
  const auto read = [](const wchar_t* name, std::string& value) {
    const std::wstring v = base::ReadAdminSetting(*Process().paths, name);
    if (!v.empty()) value = base::WideToUtf8(v);
  };
  read(L"UserAgreementUrl", links.user_agreement);
  read(L"PrivacyPolicyUrl", links.privacy_policy);
  read(L"ForumUrl", links.forum);
  return links;
}

std::string FileSystemName(wchar_t letter) {
  const wchar_t root[] = {letter, L':', L'\\', 0};
  wchar_t name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) return "";
  return base::WideToUtf8(name);
}

bool Downloaded(const net::HttpResponse& r) { return !r.Failed(); }

}  // namespace

ui::WindowEnv MakeWindowEnv() {
  ui::WindowEnv env;
  env.brand10_without_store = [] { return IsReinstall(); };
  env.open_url = OpenWithShell;
  env.launch_store_for_app = [] { return ui::LaunchStoreForApp(config::Config(), StoreLaunchEnvironment()); };
  env.is_store_running = [] { return platform::IsProcessRunning(L"Zentrova.exe"); };
  env.is_usb_drive = platform::IsUsbBusDrive;
  env.file_system = FileSystemName;
  env.fetch_feedback_group = [] { return ProcessFetchers().FetchKXGroupCfg(); };
  env.download = [](const std::string& url, const std::wstring& path) {
    return Downloaded(net::CurlDownload(url, base::fs::path(path)));
  };
  env.download_fallback = [](const std::string& url, const std::wstring& path) {
    return Downloaded(net::WinHttpDownload(url, base::fs::path(path)));
  };
  env.product_temp_folder = Process().paths->TempFolder(base::kTempRoot);
  env.join_group = JoinGroupFeedback;
  env.links = Links();
  env.forum = ForumFeedback;
  env.fetch_app_detail = [](const std::string& app_id) { return ProcessFetchers().FetchAppDetail(app_id); };
  env.set_product_mark = [](const std::wstring& mark) { ProductShell().SetProductMark(mark); };
  return env;
}

void WireWindow(const std::shared_ptr<ui::InstallUI>& front) {
  // The diagnosis text names the run's codes so far, as the window reads them.
  SetFeedbackErrorCodes([weak = std::weak_ptr<ui::InstallUI>(front)] {
    std::pair<std::int32_t, std::array<std::int32_t, 4>> codes{};
    if (auto f = weak.lock(); f && f->task()) codes = {f->task()->record().exit_code, f->task()->record().detail_code};
    return codes;
  });
  SubscribeToIpc(*front);
}

void RunWindowTask(const std::shared_ptr<ui::InstallUI>& front, bool reinstall) {
  config::GlobalConfig& c = config::Config();
  if (reinstall) {
    front->SetTask(std::make_unique<install::Reinstall>(c, front, MakeInstallEnv(), MakeReinstallEnv()));
  } else {
    OpenOemCache();
    front->SetTask(
        std::make_unique<install::Install>(c, front, MakeInstallEnv(), MakeTaskEnv(Process().oem_cache.get())));
  }
  front->Exec();
}

}  // namespace app
