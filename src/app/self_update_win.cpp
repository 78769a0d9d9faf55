#include "app/self_update_win.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include "base/fs.h"
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/services_win.h"
#include "app/telemetry_win.h"
#include "app/trusted_publisher_win.h"
#include "base/log.h"
#include "base/remove_tree.h"
#include "base/scoped_handle_win.h"
#include "base/text.h"
#include "base/work_folders.h"
#include "net/curl_http.h"
#include "net/winhttp_client_win.h"
#include "platform/authenticode_win.h"
#include "platform/checked_write_win.h"
#include "platform/folder_security_win.h"
#include "platform/resource_win.h"
#include "platform/system_folders_win.h"
#include "report/installer_events.h"
#include "services/endpoints.h"
#include "services/self_update.h"

namespace app {
namespace {

// Each successor is downloaded into, and runs from, a folder of its own.
constexpr wchar_t kSuccessorFolderPrefix[] = L"ZentrovaUpdate-";

// Work folders of earlier runs (successors that have ended, diagnosis
// packages a held file kept): exactly those recorded when they were made. A
// successor that still runs keeps its folder (a running program cannot be
// deleted), and it stays recorded for the next run.
void RemoveEarlierWorkFolders(const base::ProductPaths& paths) {
  for (const std::wstring& folder :
       base::RemoveRecordedWorkFolders(paths, [](const std::wstring& f) { return base::RemoveTree(f); })) {
    ZV_LOG("self update: removed the earlier work folder {}", base::WideToUtf8(folder));
  }
}

// The policy answer comes before any window, so the person who started the
// installer waits for it: it is waited for at most kPolicyWait. A service
// that answers at all answers well within that (the request, env_info
// included, takes a few hundred milliseconds on a working link); past it
// the check is left for this run and a late answer is ignored, so no network
// state (a silent service, a captive portal) can keep the window away.
constexpr std::chrono::milliseconds kPolicyWait{1500};

bool IsNeedSelfUpdate(const base::ProductPaths& paths, const config::GlobalConfig& config, std::string& download_url) {
  struct Answer {
    std::mutex lock;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<services::SelfUpdatePolicy> policy;
  };
  auto answer = std::make_shared<Answer>();
  // The paths live for the whole process; the configuration is copied, as
  // the thread may outlive the wait while the run goes on changing it.
  std::thread([answer, &paths, config] {
    const std::string url = services::ServiceUrl(services::Service::kDownloaderPolicy,
                                                 services::ApiDebugMode(paths), services::LoadServiceHosts(paths));
    auto policy = services::RequestSelfUpdatePolicy(config, url, EnvInfoJson(paths), {net::CurlPost, net::WinHttpPost});
    std::lock_guard hold(answer->lock);
    answer->policy = std::move(policy);
    answer->done = true;
    answer->done_cv.notify_all();
  }).detach();
  std::unique_lock hold(answer->lock);
  if (!answer->done_cv.wait_for(hold, kPolicyWait, [&] { return answer->done; })) {
    ZV_LOG("self update: no policy answer within {} ms, no update check in this run", kPolicyWait.count());
    return false;
  }
  if (!answer->policy) return false;
  download_url = answer->policy->download_url;
  return true;
}

// The successor is downloaded straight into `folder`, made for it with
// administrators-only rights: no link or swapped file of the user's can
// stand in for it between the download, the check and the start.
bool Update(const std::string& download_url, const std::wstring& folder, std::wstring& path) {
  path = folder + L"\\" + services::SuccessorFileName(static_cast<std::uint64_t>(NowTicks()));
  return services::DownloadSuccessor(
      download_url, base::fs::path(path),
      {net::CurlDownload,
       [](const std::string& url, const base::fs::path& file) { return net::WinHttpDownload(url, file); }});
}

// The fixed file version of a loaded image's version resource (id 1).
std::optional<services::FileVersion> ImageVersion(HMODULE module) {
  const auto bytes = platform::ResourceBytes(module, 1, MAKEINTRESOURCEW(16));
  if (!bytes) return std::nullopt;
  static constexpr char kSignature[] = {'\xBD', '\x04', '\xEF', '\xFE'};  // 0xFEEF04BD, little-endian
  const std::size_t at = bytes->find(std::string_view(kSignature, 4));
  if (at == std::string_view::npos || bytes->size() < at + 16) return std::nullopt;
  auto dword = [&](std::size_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes->data() + at + offset, 4);
    return static_cast<std::uint64_t>(v);
  };
  return services::FileVersion{dword(8) << 32 | dword(12)};
}

std::optional<services::FileVersion> FileVersionOf(const std::wstring& path) {
  HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!image) return std::nullopt;
  const auto version = ImageVersion(image);
  FreeLibrary(image);
  return version;
}

// The successor is opened before it is checked and stays open, sharing only
// reading, until it has started: what runs is what was checked. It is
// started by CreateProcessW with its full path (no shell verb that per-user
// classes could redirect), and only when it is newer than this installer.
bool StartNewInstaller(const std::wstring& path, const std::wstring& folder) {
  base::ScopedHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    ZV_LOG_ERROR("self update: cannot open {}, error {}", base::WideToUtf8(path), GetLastError());
    return false;
  }
  const platform::PublisherCheck check = platform::CheckPublisher(file.get(), path, TrustedPublishers());
  if (!check.trusted) {
    file.reset();  // closed first, so that it can be deleted
    const bool deleted = platform::DeleteFileWhereNamed(path);
    ZV_LOG_ERROR("self update: the downloaded installer is refused: {} (deleted: {})", check.reason, deleted);
    return false;
  }
  ZV_LOG("self update: the downloaded installer is signed by the trusted publisher {}", check.signer_sha256);

  const auto current = ImageVersion(nullptr);
  const auto offered = FileVersionOf(path);
  if (!current || !offered || !services::IsNewerSuccessor(*offered, *current)) {
    ZV_LOG_ERROR("self update: the successor's version {} is not newer than this installer's {}, not started",
                 offered ? offered->Text() : "(none)", current ? current->Text() : "(none)");
    return false;
  }

  std::wstring command = L"\"" + path + L"\" " + services::SuccessorArguments();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const bool started =
      CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi);
  const DWORD error = started ? 0 : GetLastError();
  file.reset();
  if (!started) {
    ZV_LOG_ERROR("self update: cannot start {}, error {}", base::WideToUtf8(path), error);
    return false;
  }
  ZV_LOG("self update: started {} ({})", base::WideToUtf8(path), offered->Text());
  CloseHandle(pi.hThread);  // the successor runs on its own
  CloseHandle(pi.hProcess);
  return true;
}

}  // namespace

bool RunSelfUpdate(const base::ProductPaths& paths, const config::GlobalConfig& config) {
  RemoveEarlierWorkFolders(paths);
  std::string download_url;
  if (!IsNeedSelfUpdate(paths, config, download_url)) return false;
  report::ReportInstallerUpdate(0, true);
  if (!services::IsAcceptedSuccessorUrl(download_url)) {
    ZV_LOG_ERROR("self update: the successor's address is not https, refused: {}", download_url);
    report::ReportInstallerUpdate(1, false);
    return false;
  }
  std::uint32_t error = 0;
  const std::wstring folder =
      platform::CreateFreshAdminsOnlyFolder(platform::ProgramDataFolder(), kSuccessorFolderPrefix, &error);
  if (folder.empty()) ZV_LOG_ERROR("self update: cannot make a folder for the successor, error {}", error);
  if (!folder.empty()) base::RecordWorkFolder(paths, folder);
  std::wstring path;
  if (!folder.empty() && Update(download_url, folder, path) && StartNewInstaller(path, folder)) {
    report::ReportInstallerUpdate(1, true);
    ZV_LOG("self update, exit...");
    return true;
  }
  if (!folder.empty() && base::RemoveTree(folder)) base::ForgetWorkFolder(paths, folder);
  report::ReportInstallerUpdate(1, false);
  return false;
}

}  // namespace app
