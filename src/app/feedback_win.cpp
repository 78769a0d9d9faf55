/*
 * Supplies what the diagnosis collector needs from this machine (facts, folders, archiver, upload
 * address, work folder) as callbacks, and runs the two feedback actions on top of it. An action
 * opens a page in the browser and, with the user's consent, has the package made and a text naming
 * it put on the clipboard. The error codes come from a callback registered beforehand and shared
 * under a lock. Product paths are taken from Process(), so its paths must be set before an action
 * runs.
 */
#include "app/feedback_win.h"

#include <windows.h>
#include <objbase.h>

#include <mutex>

#include "app/services_win.h"
#include "base/admin_settings.h"
#include "base/log.h"
#include "base/scoped_handle_win.h"
#include "base/text.h"
#include "base/work_folders.h"
#include "config/global_config.h"
#include "env/cpu_facts.h"
#include "env/graphic_info_win.h"
#include "env/system_probes_win.h"
#include "feedback/diagnosis_win.h"
#include "platform/folder_security_win.h"
#include "platform/process_win.h"
#include "platform/shell_open_win.h"
#include "platform/resource_win.h"
#include "platform/system_folders_win.h"
#include "resource_ids.h"
#include "services/endpoints.h"
#include "telemetry/vexlor_client.h"

namespace app {
namespace {

std::mutex g_codes_lock;
ErrorCodesFn g_codes;  // guarded by g_codes_lock

std::string ErrorCodesText() {
  // Zero-initialised, so with no callback registered the text is formatted from code 0 and four
  // zero details.
  std::pair<std::int32_t, std::array<std::int32_t, 4>> codes{};
  {
    // The callback runs with the lock held: it must not call SetFeedbackErrorCodes, since
    // std::mutex is not recursive. In return, once SetFeedbackErrorCodes has returned, the
    // previous callback is no longer running.
    std::lock_guard hold(g_codes_lock);
    if (g_codes) codes = g_codes();
  }
  return feedback::FormatErrorCodes(codes.first, codes.second);
}

std::uint64_t RegistryChannelId() {
  return Process().paths->ReadQword(base::Hive::kLocalMachine, base::ProductPaths::kProductKey, L"ChannelId", 0);
}

std::string Utf8(const std::wstring& w) { return base::WideToUtf8(w); }

feedback::DiagnosisFacts GatherFacts() {
  const base::ProductPaths& paths = *Process().paths;
  feedback::DiagnosisFacts f;
  f.cpu = env::MachineCpuFacts().brand;
  f.windows_version = env::GetWindowsDescription();
  f.gpus = env::DisplayAdapterNames();
  f.main_version = Utf8(paths.Version(base::kProductKind));
  f.quillon_version = Utf8(paths.Version(base::kEmulatorKind));
  f.image_version = Utf8(paths.Version(base::kImageKind));
  f.ruvi_version = Utf8(paths.Version(base::kBoxKind));
  f.guid = telemetry::VexlorClient::VexlorDeviceId();
  f.channel_id = RegistryChannelId();
  env::GraphicInfoDetector& graphics = env::GraphicDetector(paths);
  // Must come before Info() is read below, because the OpenGL version found by the detection goes
  // into the environment description.
  graphics.WaitForDetection();
  for (const auto& [name, value] : env::GetEnvDescription(paths, graphics.Info().opengl_version)) {
    f.env_description.emplace_back(Utf8(name), Utf8(value));
  }
  // One list serves both loops below; a process in it may have ended by the time it is queried.
  const std::vector<platform::RunningProcess> running = platform::RunningProcesses();
  // One entry per name, with zeros when nothing by that name runs. Memory is summed over all
  // processes of the name, CPU use is taken from the first only: three of them with 1000, 500 and
  // 200 KB give one entry of 1700 KB.
  for (const wchar_t* name : {L"VZABoxHeadless.exe", L"ZentrovaEmulator.exe", L"Zentrova.exe"}) {
    feedback::ProcessFacts p{Utf8(name), 0, 0};
    bool first = true;
    for (const platform::RunningProcess& r : running) {
      if (_wcsicmp(r.name.c_str(), name) != 0) continue;
      if (first) p.cpu = env::GetProcessCpuUsage(r.pid);
      first = false;
      p.private_memory_kb += env::GetProcessPrivateMemoryKb(r.pid);
    }
    f.processes.push_back(p);
  }
  // Here each matching process gets its own entry, and none is added when nothing matches. The
  // executable name alone is not enough: the image path must also contain "Quillon", so that a
  // process of the same name from another folder is left out.
  for (const wchar_t* name : {L"ChatvelAppEx.exe", L"ChatvelAppHost.exe"}) {
    for (const platform::RunningProcess& r : running) {
      if (_wcsicmp(r.name.c_str(), name) != 0 || platform::ProcessImagePath(r.pid).find(L"Quillon") == std::wstring::npos) continue;
      f.processes.push_back({Utf8(name), static_cast<double>(env::GetProcessCpuUsage(r.pid)), env::GetProcessPrivateMemoryKb(r.pid)});
    }
  }
  f.system_cpu_usage = env::SystemCpuUsage();
  return f;
}

feedback::DiagnosisFolders Folders() {
  const base::ProductPaths& paths = *Process().paths;
  const config::GlobalConfig& c = config::Config();
  const base::SystemFolders system = platform::QuerySystemFolders();
  feedback::DiagnosisFolders d;
  d.install_dir = paths.InstallPath();
  d.data_root = c.data_dir;
  d.product_data = paths.ProductFolder(base::kProductKind);
  d.product_temp = paths.TempFolder(base::kTempRoot);
  d.box_dir = system.program_files + L"\\ZentrovaBox";
  d.system_temp = system.temp;
  d.application_version = Utf8(paths.Version(base::kEmulatorKind));
  d.image_version = Utf8(paths.Version(base::kImageKind));
  d.box_version = Utf8(paths.Version(base::kBoxKind));
  return d;
}

// The library from the installed product's version folder (under Program
// Files) when there is one; else this executable's copy written into the
// package's own folder, which only administrators can write and which goes
// when the package is done. Never from a temporary folder a user could write
// to: this process runs elevated.
std::unique_ptr<archive::SevenZip> LoadArchiver(const base::fs::path& work) {
  const base::ProductPaths& paths = *Process().paths;
  const std::wstring installed = paths.InstallPath() + L"\\Application\\" + paths.Version(base::kEmulatorKind) +
                                 L"\\7za.dll";
  // The version text is part of the path, so the file must also pass the check that it lies inside
  // the install folder; if not, the embedded copy is used.
  if (GetFileAttributesW(installed.c_str()) != INVALID_FILE_ATTRIBUTES &&
      platform::IsInsideFolder(installed, paths.InstallPath())) {
    return archive::SevenZip::Load(installed);
  }
  if (work.empty()) return nullptr;
  const std::wstring folder = work.wstring();
  const std::optional<std::string> library = SevenZipLibrary();
  if (!library || library->empty()) return nullptr;
  const std::wstring dll = folder + L"\\7za.dll";
  bool ok = false;
  {
    // CREATE_NEW fails when the file already exists, so a library found there is neither
    // overwritten nor loaded. The handle shares nothing, which is why it has to be closed before
    // the load.
    const base::ScopedHandle file(
        CreateFileW(dll.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return nullptr;
    DWORD written = 0;
    // A short write counts as a failure, so a truncated library is not loaded.
    ok = WriteFile(file.get(), library->data(), static_cast<DWORD>(library->size()), &written, nullptr) &&
         written == library->size();
  }  // closed before it is loaded
  return ok ? archive::SevenZip::Load(dll) : nullptr;
}

feedback::DiagnosisEnv MakeDiagnosisEnv() {
  feedback::DiagnosisEnv env;
  env.product_temp = Process().paths->TempFolder(base::kTempRoot);
  env.folders = Folders;
  env.facts = GatherFacts;
  env.device_id = [] { return telemetry::VexlorClient::VexlorDeviceId(); };
  env.upload_url = [](const std::string& remote) {
    const base::ProductPaths& paths = *Process().paths;
    std::string url = services::ServiceUrl(services::Service::kLogUpload, services::ApiDebugMode(paths),
                                           services::LoadServiceHosts(paths));
    // Only the first "{}" is replaced: "up/{}" with "a.zip" becomes "up/a.zip". An address without
    // the placeholder is used unchanged.
    const auto at = url.find("{}");
    if (at != std::string::npos) url.replace(at, 2, remote);
    return url;
  };
  env.load_archiver = LoadArchiver;
  env.make_work_folder = [] {
    const std::wstring folder =
        platform::CreateFreshAdminsOnlyFolder(platform::ProgramDataFolder(), L"ZentrovaDiagnosis-");
    // An empty path means no folder was created: nothing is recorded, and the empty path is passed
    // on, for which LoadArchiver has no place to write its copy.
    if (!folder.empty()) base::RecordWorkFolder(*Process().paths, folder);
    return base::fs::path(folder);
  };
  env.forget_work_folder = [](const base::fs::path& work) {
    base::ForgetWorkFolder(*Process().paths, work.wstring());
  };
  return env;
}

// The package and the clipboard text that names it.
std::string PackAndCopy() {
  // Packing comes first because the clipboard text needs the name it returns.
  const std::string remote = feedback::CollectDiagnosis(MakeDiagnosisEnv());
  feedback::CopyToClipboard(feedback::ClipboardText(remote, RegistryChannelId(), ErrorCodesText()));
  return remote;
}

feedback::SupportSite Site() {
  feedback::SupportSite site;
  const std::wstring base = base::ReadAdminSetting(*Process().paths, L"SupportSiteUrl");
  // An empty setting leaves the default base of SupportSite in place.
  if (!base.empty()) site.base = Utf8(base);
  return site;
}

}  // namespace

void OpenWithShell(const std::string& url) {
  // Only the logged address is cut; the browser is given the whole one.
  ZV_LOG("[ui] open {}: {}", base::CutForLog(url, 512), platform::Describe(platform::OpenAddressAsUser(url)));
}

// An empty function is allowed and brings back the zero codes; pass one before anything the
// callback refers to is destroyed.
void SetFeedbackErrorCodes(ErrorCodesFn codes) {
  std::lock_guard hold(g_codes_lock);
  g_codes = std::move(codes);
}

void JoinGroupFeedback(const std::string& group_link, bool diagnosis) {
  OpenWithShell(group_link);
  // The returned name is not needed here, as the clipboard text already carries it.
  if (diagnosis) PackAndCopy();
}

void ForumFeedback(bool diagnosis) {
  // Unlike the group link, the page opens after packing, since its address carries the package
  // name, or the error codes when there is no package.
  const std::string custom = diagnosis ? PackAndCopy() : ErrorCodesText();
  const base::ProductPaths& paths = *Process().paths;
  feedback::SupportFacts f;
  f.device_id = telemetry::VexlorClient::VexlorDeviceId();
  f.cpu = env::MachineCpuFacts().brand;
  f.gpus = env::DisplayAdapterNames();
  MEMORYSTATUSEX memory{};
  // GlobalMemoryStatusEx fails unless the size is set first.
  memory.dwLength = sizeof memory;
  // Whole GiB, rounded down: 17,000,000,000 bytes give 15. If the call fails, the field keeps its
  // default.
  if (GlobalMemoryStatusEx(&memory)) f.memory_gib = memory.ullTotalPhys >> 30;
  f.installer_version = config::Config().version;
  f.product_version = Utf8(paths.Version(base::kProductKind));
  f.application_version = Utf8(paths.Version(base::kEmulatorKind));
  f.windows_version = env::GetWindowsDescription();
  OpenWithShell(feedback::BuildSupportUrl(Site(), f, custom));
}

}  // namespace app
