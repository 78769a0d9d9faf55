#include "install/install_impl.h"
#include "base/remove_tree.h"

#include <map>

#include "config/exit_code.h"
#include "base/busy_retry.h"
#include "base/file_util.h"
#include "base/log.h"
#include "base/option_string.h"
#include "base/text.h"
#include "install/download_step.h"
#include "report/installer_events.h"

namespace install {

std::wstring SetupParameters(std::int32_t auto_start_market) {
  std::map<std::wstring, std::wstring> options{
      {L"install", L"1"}, {L"no-create-desktop-link", L"1"}, {L"no-create-start-menu-link", L"1"}};
  // Only the value 0 adds this option, with an empty value; any other number leaves it out. The
  // map keeps the options sorted by name, whatever the order of insertion.
  if (auto_start_market == 0) options[L"no-create-service"] = L"";
  return base::BuildOptionString(options);
}

InstallImpl::InstallImpl(config::GlobalConfig& config, std::weak_ptr<IInstallNotify> notify, InstallEnv env)
    : config_(config), env_(std::move(env)), notify_(std::move(notify)) {
  unzip_tool_path_ = env_.working_dir / L"7za.dll";
}

bool InstallImpl::ProtectFolder(const base::fs::path& folder) {
  std::uint32_t code = 0;
  if (env_.protect_folder) {
    code = env_.protect_folder(folder);
  } else {
    std::error_code ec;
    base::fs::create_directories(folder, ec);
    code = static_cast<std::uint32_t>(ec.value());
  }
  if (code == 0) return true;
  ZV_LOG_ERROR("protect folder fail, path: {}, native code: {}", folder, code);
  record_.detail_code[0] = static_cast<std::int32_t>(code);
  record_.error_message[0] = base::WideToUtf8(folder.wstring());
  return false;
}

bool InstallImpl::WaitForFinalState(std::chrono::milliseconds limit) {
  std::unique_lock guard(state_lock_);
  // The predicate is tested before the first sleep, so a task that has already ended returns true
  // at once. On timeout the result is false and the task is not affected.
  return state_changed_.wait_for(guard, limit, [&] { return IsFinal(state_.load()); });
}

void InstallImpl::SetFinalState(TaskState state) {
  {
    std::lock_guard guard(state_lock_);
    state_.store(state);
  }
  state_changed_.notify_all();
}

void InstallImpl::Notify(const InstallState& state) {
  // The locked pointer keeps the front-end alive during the call. If the other owners let go
  // meanwhile, its destructor runs here, on the install thread.
  if (auto front_end = notify_.lock()) front_end->NotifyState(state);
}

void InstallImpl::SendInstallState(const std::string& status, double progress, const std::string& completed,
                                   const std::string& total) {
  InstallerAppInstallState record = MakeAppInstallState(status, progress, completed, total, config_.install_action,
                                                        config_.sdk_product, config_.app_id, config_.rid);
  // The store gets a copy with a coarser status, while the IPC message keeps the exact one:
  // "Installing" is stored as "paused". "INIT" and "removed" have no stored form and are only
  // sent. This comes before the ipc_send check, so the store is updated even without IPC.
  if (const auto stored = StoredStatus(status); stored && env_.store_state) {
    InstallerAppInstallState kept = record;
    kept.status = *stored;
    env_.store_state(kept);
  }
  if (!env_.ipc_send) return;
  const ipc::IpcPacket packet(env_.own_client_id, ipc::kClientZevadAva, ipc::kMsgInstallProgress, record.ToJson(),
                              false);
  env_.ipc_send(packet, true);
  env_.ipc_send(packet, false);
}

void InstallImpl::NotifyStart() {
  ZV_LOG("NotifyStart");
  SetState(TaskState::kStarted);
  record_.start_ticks = env_.now_ticks ? env_.now_ticks() : 0;
  if (config_.show_install_tips && env_.show_toast) {
    env_.show_toast(L"CorvellZentrova开始下载", L"CorvellZentrova将为您在电脑上启动手机软件，请稍候");
  }
  Notify({TaskState::kStarted, {}, {}, {}});
}

void InstallImpl::NotifyDownloadStart() {
  ZV_LOG("NotifyDownloadStart");
  SetState(TaskState::kDownloadStarted);
  SendInstallState("INIT", 0, "", "");
  report::ReportDownloadStart();
}

void InstallImpl::NotifyDownloadComplete() {
  ZV_LOG("NotifyDownloadComplete");
  SetState(TaskState::kDownloadComplete);
  SendInstallState("complete", 0, "", "");
  report::ReportDownloadComplete(record_.exit_code);
}

void InstallImpl::NotifyInstallStart() {
  ZV_LOG("NotifyInstallStart");
  SetState(TaskState::kInstallStarted);
  SendInstallState("BeginInstall", 0, "", "");
  report::ReportInstallStart();
  Notify({TaskState::kInstallStarted, {}, {}, {}});
}

void InstallImpl::NotifyInstalling(size_t index, data::ComponentType type) {
  ZV_LOG("NotifyInstalling");
  SetState(TaskState::kInstalling);
  SendInstallState("Installing", 0, "", "");
  if (type == data::kComponentEngine) report::ReportEngineInstall();
  const double count = static_cast<double>(components_.size());
  Notify({TaskState::kInstalling, type, count > 0 ? static_cast<double>(index + 1) / count * 100.0 : 100.0,
          static_cast<std::uint64_t>(components_.size())});
}

void InstallImpl::NotifyInstallEnd() {
  ZV_LOG("NotifyInstallEnd");
  SetState(TaskState::kInstallEnded);
  SendInstallState("Installed", 0, "", "");
  report::ReportInstallComplete(record_.exit_code);
  Notify({TaskState::kInstallEnded, {}, {}, {}});
}

void InstallImpl::NotifyComplete() {
  ZV_LOG("NotifyComplete");
  if (env_.now_ticks) record_.duration = env_.now_ticks() - record_.start_ticks;
  SetFinalState(TaskState::kComplete);
  Notify({TaskState::kComplete, {}, {}, {}});
}

void InstallImpl::NotifyError() {
  ZV_LOG("NotifyError");
  const TaskState stage = state();
  SendInstallState(stage < TaskState::kInstallStarted ? "error" : "InstallError", 0, "", "");
  report::ReportStageFailed(base::Number(stage), record_.exit_code);
  SetFinalState(TaskState::kFailed);
  Notify({TaskState::kFailed, {}, {}, {}});
}

void InstallImpl::NotifyCancel() {
  ZV_LOG("NotifyCancel");
  const TaskState stage = state();
  SendInstallState("removed", 0, "", "");
  report::ReportStageCancelled(base::Number(stage), record_.exit_code);
  SetFinalState(TaskState::kCancelled);
  Notify({TaskState::kCancelled, {}, {}, {}});
}

std::int32_t InstallImpl::BadExit(const std::string& message) {
  // A failure no step gave a code of its own must not read as success to
  // whoever started the installer (a deployment script, the SDK).
  if (record_.exit_code == config::kExitSuccess) record_.exit_code = config::kExitFailedWithoutCode;
  // The stage's words, then what ended it: "download fail" is also an
  // archive whose MD5 did not match.
  ZV_LOG_ERROR("{} (exit code {}: {})", message, record_.exit_code, config::ExitCodeMeaning(record_.exit_code));
  const bool reinstall = env_.is_reinstall && env_.is_reinstall();
  if (!reinstall && env_.delete_product_keys) env_.delete_product_keys();
  if (env_.now_ticks) record_.duration = env_.now_ticks() - record_.start_ticks;
  if (record_.exit_code == config::kExitCancelled) {
    NotifyCancel();
  } else {
    NotifyError();
  }
  return record_.exit_code;
}

bool InstallImpl::ReleaseUnzipTool() {
  if (!ProtectFolder(env_.working_dir)) return false;
  // A missing writer counts as success, but the wait below still requires the file to be there.
  const std::uint32_t code = env_.write_unzip_tool ? env_.write_unzip_tool(unzip_tool_path_) : 0;
  if (code != 0) {
    ZV_LOG_ERROR("ReleaseRC false, file path: {}, native code: {}", unzip_tool_path_, code);
    record_.exit_code = config::kExitUnzipToolWriteFailed;
    record_.detail_code[0] = static_cast<std::int32_t>(code);
    record_.error_message[0] = base::WideToUtf8(unzip_tool_path_.filename().wstring());
    return false;
  }
  return WaitForFileLanded({unzip_tool_path_});
}

bool InstallImpl::WaitForFileLanded(const std::vector<base::fs::path>& paths) {
  auto missing = [&]() -> const base::fs::path* {
    std::error_code ec;
    for (const auto& p : paths) {
      if (!base::fs::exists(p, ec)) return &p;
    }
    return nullptr;
  };
  for (int pass = 0; pass < 5; ++pass) {
    if (!missing()) return true;
    if (env_.sleep) env_.sleep(std::chrono::seconds(1));
  }
  if (const base::fs::path* p = missing()) {
    record_.exit_code = config::kExitFileMissing;
    record_.error_message[0] = base::WideToUtf8(p->filename().wstring());
    ZV_LOG_ERROR("file not found, {}", *p);
    return false;
  }
  return true;
}

bool InstallImpl::InstallComps() {
  for (size_t i = 0; i < components_.size(); ++i) {
    const data::Component& c = components_[i];
    record_.current_component = c.name;
    const base::fs::path destination =
        base::fs::path(config_.data_dir) / L"Component" / base::Utf8ToWide(c.name);
    NotifyInstalling(i, c.type);
    ZV_LOG("start install {}", c.name);
    if (!UnzipComponent(c, destination)) {
      if (c.type == data::kComponentEngine) report::ReportEngineInstallFailed("extract error");
      return false;
    }
    ZV_LOG("extract file success");
    if (!CheckIntegrity(c, destination)) return false;
    if (!ExecuteSetup(destination)) {
      if (c.type == data::kComponentEngine) report::ReportEngineInstallFailed("execute setup error");
      return false;
    }
    ZV_LOG("execute setup success");
    if (c.type == data::kComponentEngine) report::ReportEngineInstalled();
    if (config_.install_ui == base::InstallUi::kSdkWindow) {
      base::RemoveTree(ArchivePath(config_.component_dir, c));
    }
    ZV_LOG("install success {}", c.name);
  }
  record_.current_component.clear();
  return true;
}

bool InstallImpl::UnzipComponent(const data::Component& c, const base::fs::path& destination) {
  const base::fs::path archive = ArchivePath(config_.component_dir, c);
  for (int attempt = 0; attempt < 3; ++attempt) {
    // An unpacked folder from an earlier try: removed whole, retried while
    // files are still held briefly (a setup program that just ended).
    base::RemoveAllWithRetry(destination, [this] {
      if (env_.sleep) env_.sleep(std::chrono::milliseconds(100));
    });
    const UnzipResult r = env_.unzip ? env_.unzip(unzip_tool_path_, archive, c.md5, destination)
                                     : UnzipResult{false, -1, "no unpacking library", false, {}};
    if (r.ok) return true;
    if (r.md5_mismatch) {
      // The archive changed since its download was checked: the release's
      // MD5 failure, never unpacked.
      ZV_LOG_ERROR("compare md5 fail, local md5 {}, expect md5 {}", r.md5, c.md5);
      record_.exit_code = config::kExitMd5Mismatch;
      record_.detail_code[0] = 1;
      record_.error_message[0] = c.url;
      record_.error_message[1] = r.md5;
      return false;
    }
    ZV_LOG_ERROR("extract file fail, error code: {}, error message: {}", r.code, r.message);
    // A full disk does not heal between attempts: the step ends at once.
    const std::optional<std::uint64_t> free = env_.free_bytes ? env_.free_bytes(destination) : std::nullopt;
    if (free && *free < kLeastFreeBytes) {
      ZV_LOG_ERROR("the disk {} is full: the unpack of {} stopped, {} bytes free", DriveOf(destination.wstring()),
                   c.name, *free);
      return false;
    }
    // Held by another program (a scanner on the fresh files): given a moment
    // before the next attempt instead of three tries in a row.
    if (base::IsBusyError(static_cast<std::uint32_t>(r.code)) && attempt < 2 && env_.sleep) {
      env_.sleep(std::chrono::seconds(1));
    }
  }
  return false;
}

bool InstallImpl::CheckIntegrity(const data::Component& c, const base::fs::path& destination) {
  if (c.type != 1) return true;
  return WaitForFileLanded({destination / L"ZentrovaLauncher.exe", destination / L"Uninstall.exe",
                            destination / L"resources" / L"icon" / L"apk.ico"});
}

bool InstallImpl::ExecuteSetup(const base::fs::path& destination) {
  const std::uint32_t result =
      env_.run_setup ? env_.run_setup(destination / L"Setup.exe", SetupParameters(config_.auto_start_market)) : 1;
  if (result != 0) {
    record_.exit_code = config::kExitSetupFailed;
    record_.detail_code[0] = static_cast<std::int32_t>(result);
    ZV_LOG_ERROR("execute setup fail, code: {}", result);
    return false;
  }
  return true;
}

}  // namespace install
