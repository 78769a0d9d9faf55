#include "install/frontend.h"

#include "config/exit_code.h"
#include "base/log.h"

namespace install {
namespace {

using nlohmann::json;

// A once_flag cannot be reset or assigned, so it sits behind a pointer that tests can replace. The
// outer object is never freed, so it stays usable during process exit.
std::unique_ptr<std::once_flag>& StopOnce() {
  static auto* once = new std::unique_ptr<std::once_flag>(std::make_unique<std::once_flag>());
  return *once;
}

}  // namespace

void ResetStopOnceForTests() { StopOnce() = std::make_unique<std::once_flag>(); }

InstallWrapper::~InstallWrapper() {
  // Every way out of Exec has joined or detached the thread (Stop); this is
  // the last guard against std::terminate.
  if (install_thread_.joinable()) install_thread_.detach();
}

void InstallWrapper::StartInstallThread() {
  if (install_thread_.joinable() || !task_) return;
  install_thread_ = std::thread([task = task_] { task->Execute(); });
}

void InstallWrapper::ShortcutStep() {
  // A choice just switched off sets the mark, and a mark other than 0 keeps later runs from
  // creating the link.
  if (config_.desktop_link_changed && config_.create_desktop_link == 0) {
    if (env_.set_desktop_mark) env_.set_desktop_mark();
  } else if ((env_.read_desktop_mark ? env_.read_desktop_mark() : 0) == 0 && config_.create_desktop_link == 1) {
    if (env_.create_desktop_link) env_.create_desktop_link();
  }
  if (config_.create_start_menu_link == 1 && env_.create_start_menu_link) env_.create_start_menu_link();
  if (env_.install_finished) env_.install_finished();
}

void InstallWrapper::OnUserInstallCtrl(const InstallCtrl& ctrl) {
  if (!task_) return;
  // A missing field counts as empty, and both must match, so requests for another install are
  // ignored.
  if (ctrl.app_id.value_or("") != config_.app_id || ctrl.source.value_or("") != config_.sdk_product) return;
  switch (ctrl.code) {
    case 0:
      task_->Resume();
      ZV_LOG("[user-ctrl] resume");
      break;
    case 1:
      task_->Pause();
      ZV_LOG("[user-ctrl] pause");
      break;
    case 2:
      Stop();
      ZV_LOG("[user-ctrl] stop");
      break;
    default:
      break;
  }
}

void InstallWrapper::Stop() {
  std::call_once(*StopOnce(), [this] { StopTask(); });
}

void InstallWrapper::StopTask() {
  finished_ = true;
  if (task_) task_->Cancel();
  if (install_thread_.joinable()) {
    if (task_->WaitForFinalState(env_.stop_wait)) {
      // "success": the task ended in time; how the run went is its code.
      ZV_LOG("install_task exit, success (the task has ended; exit code {}: {})", task_->record().exit_code,
             config::ExitCodeMeaning(task_->record().exit_code));
      install_thread_.join();
    } else {
      config::RunRecord& record = task_->record();
      ZV_LOG_ERROR("install_task exit, error_code: {}", record.exit_code);
      if (record.exit_code == config::kExitSuccess || record.exit_code == config::kExitCancelled) {
        record.exit_code = config::kExitStopTimedOut;
        if (env_.report_failure) env_.report_failure(record);
      }
      install_thread_.detach();
    }
  }
  WakeExec();
}

void InstallWrapper::InitIpc(
    const std::function<void(std::int32_t, std::function<bool(const json&)>)>& register_handler,
    const std::function<void(std::int32_t, std::function<json(const json&)>)>& register_responder) {
  const std::weak_ptr<InstallWrapper> weak = weak_from_this();
  register_handler(ipc::kMsgAppEvent, [weak](const json& data) {
    const auto self = weak.lock();
    if (!self) return false;
    std::string error;
    const auto event = ParseAppEvent(data, &error);
    if (!event) {
      ZV_LOG_ERROR("Json parse error, please check InstallerAppInstallState, {}", error);
      return false;
    }
    self->NotifyAppEvent(*event);
    return true;
  });
  register_handler(ipc::kMsgInstallCtrl, [weak](const json& data) {
    const auto self = weak.lock();
    if (!self) return false;
    std::string error;
    const auto ctrl = ParseInstallCtrl(data, &error);
    if (!ctrl) {
      ZV_LOG_ERROR("Json parse error, please check InstallCtrl, {}", error);
      return false;
    }
    self->OnUserInstallCtrl(*ctrl);
    return true;
  });
  if (config_.install_action == base::InstallAction::kDownloadOnly) {
    register_responder(ipc::kQueryStopDownload, [weak](const json& data) {
      const auto self = weak.lock();
      if (!self) return json(nullptr);
      const config::GlobalConfig& config = self->config_;
      const auto it = data.is_object() ? data.find("channel_id") : data.end();
      const bool matches = it != data.end() && it->is_number_integer() &&
                           (it->is_number_unsigned() || it->get<std::int64_t>() >= 0) &&
                           it->get<std::uint64_t>() == config.channel_id;
      if (matches) {
        self->OnUserInstallCtrl({2, config.app_id, config.sdk_product});
      }
      return json(nullptr);
    });
  }
}

}  // namespace install
