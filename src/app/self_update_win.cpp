#include "app/self_update_win.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/services_win.h"
#include "app/telemetry_win.h"
#include "base/log.h"
#include "base/text.h"
#include "net/curl_http.h"
#include "net/winhttp_client_win.h"
#include "platform/authenticode_win.h"
#include "report/installer_events.h"
#include "services/endpoints.h"
#include "services/self_update.h"

namespace app {
namespace {

// The publisher a successor must be signed by: a build setting, by default
// the certificate this installer itself is signed with.
const std::vector<std::string>& TrustedPublishers() {
  static const std::vector<std::string> trusted{ZV_TRUSTED_PUBLISHER_SHA256};
  return trusted;
}

bool IsNeedSelfUpdate(const base::ProductPaths& paths, const config::GlobalConfig& config, std::string& download_url) {
  const std::string url = services::ServiceUrl(services::Service::kDownloaderPolicy, services::ApiDebugMode(paths),
                                               services::LoadServiceHosts(paths));
  const auto policy = services::RequestSelfUpdatePolicy(config, url, EnvInfoJson(paths),
                                                        {net::CurlPost, net::WinHttpPost});
  if (!policy) return false;
  download_url = policy->download_url;
  return true;
}

bool Update(const std::string& download_url, const std::wstring& temp, std::wstring& path) {
  path = temp + L"\\" + services::SuccessorFileName(static_cast<std::uint64_t>(NowTicks()));
  DeleteFileW(path.c_str());
  return services::DownloadSuccessor(
      download_url, std::filesystem::path(path),
      {net::CurlDownload,
       [](const std::string& url, const std::filesystem::path& file) { return net::WinHttpDownload(url, file); }});
}

// The file is opened before it is checked and stays open, sharing only
// reading, until the shell has started it: nobody can change or replace it
// between the check and the start.
bool StartNewInstaller(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ZV_LOG_ERROR("self update: cannot open {}, error {}", base::WideToUtf8(path), GetLastError());
    return false;
  }
  const platform::PublisherCheck check = platform::CheckPublisher(file, path, TrustedPublishers());
  if (!check.trusted) {
    CloseHandle(file);
    const bool deleted = DeleteFileW(path.c_str()) != FALSE;
    ZV_LOG_ERROR("self update: the downloaded installer is refused: {} (deleted: {})", check.reason, deleted);
    return false;
  }
  ZV_LOG("self update: the downloaded installer is signed by the trusted publisher {}", check.signer_sha256);

  const std::wstring arguments = services::SuccessorArguments();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = path.c_str();
  info.lpParameters = arguments.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool started = ShellExecuteExW(&info) != FALSE;
  const DWORD error = started ? 0 : GetLastError();
  CloseHandle(file);
  if (!started) ZV_LOG_ERROR("self update: cannot start {}, error {}", base::WideToUtf8(path), error);
  return started;
}

}  // namespace

bool RunSelfUpdate(const base::ProductPaths& paths, const config::GlobalConfig& config, const std::wstring& temp) {
  std::string download_url;
  if (!IsNeedSelfUpdate(paths, config, download_url)) return false;
  report::ReportInstallerUpdate(0, true);
  std::wstring path;
  if (Update(download_url, temp, path) && StartNewInstaller(path)) {
    report::ReportInstallerUpdate(1, true);
    ZV_LOG("self update, exit...");
    return true;
  }
  report::ReportInstallerUpdate(1, false);
  return false;
}

}  // namespace app
