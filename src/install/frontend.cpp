#include "install/frontend.h"

#include "config/exit_code.h"
#include "base/log.h"

namespace install {
namespace {

using nlohmann::json;

std::unique_ptr<std::once_flag>& StopOnce() {
  static auto* once = new std::unique_ptr<std::once_flag>(std::make_unique<std::once_flag>());
  return *once;
}

bool Text(const json& j, const char* key, std::string& out) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

void ResetStopOnceForTests() { StopOnce() = std::make_unique<std::once_flag>(); }

std::optional<AppEvent> ParseAppEvent(const json& j, std::string* error) {
  AppEvent e;
  if (!j.is_object() || !Text(j, "app_id", e.app_id) || !Text(j, "state", e.state) ||
      !Text(j, "progress", e.progress) || !Text(j, "completed_size", e.completed_size) ||
      !Text(j, "total_size", e.total_size) || !Text(j, "download_speed", e.download_speed) ||
      !j.contains("is_installing_engine") || !j["is_installing_engine"].is_boolean()) {
    if (error) *error = "missing or mistyped member";
    return std::nullopt;
  }
  e.is_installing_engine = j["is_installing_engine"].get<bool>();
  if (j.contains("app_type") && j["app_type"].is_number_integer()) e.app_type = j["app_type"].get<std::int32_t>();
  if (j.contains("engine_name") && j["engine_name"].is_string()) e.engine_name = j["engine_name"].get<std::string>();
  return e;
}

std::optional<InstallCtrl> ParseInstallCtrl(const json& j, std::string* error) {
  if (!j.is_object() || !j.contains("code") || !j["code"].is_number_integer()) {
    if (error) *error = "missing or mistyped member: code";
    return std::nullopt;
  }
  InstallCtrl c;
  c.code = j["code"].get<std::int32_t>();
  if (j.contains("app_id")) {
    if (!j["app_id"].is_string()) {
      if (error) *error = "mistyped member: app_id";
      return std::nullopt;
    }
    c.app_id = j["app_id"].get<std::string>();
  }
  if (j.contains("source")) {
    if (!j["source"].is_string()) {
      if (error) *error = "mistyped member: source";
      return std::nullopt;
    }
    c.source = j["source"].get<std::string>();
  }
  return c;
}

InstallWrapper::~InstallWrapper() {
  // Every way out of Exec has joined or detached the thread (Stop); this is
  // the last guard against std::terminate.
  if (install_thread_.joinable()) install_thread_.detach();
}

void InstallWrapper::StartInstallThread() {
  if (install_thread_.joinable() || !task_) return;
  install_thread_ = std::thread([task = task_] { task->Execute(); });
}

void InstallWrapper::OnUserInstallCtrl(const InstallCtrl& ctrl) {
  if (!task_) return;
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
  std::call_once(*StopOnce(), [this] {
    finished_ = true;
    if (task_) task_->Cancel();
    if (install_thread_.joinable()) {
      if (task_->WaitForFinalState(env_.stop_wait)) {
        ZV_LOG("install_task exit, success");
        install_thread_.join();
      } else {
        ZV_LOG_ERROR("install_task exit, error_code: {}", config_.ExitCode);
        if (config_.ExitCode == config::kExitSuccess || config_.ExitCode == config::kExitCancelled) {
          config_.ExitCode = config::kExitStopTimedOut;
          if (env_.report_failure) env_.report_failure();
        }
        install_thread_.detach();
      }
    }
    WakeExec();
  });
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
  if (config_.install_action == 1) {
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

bool InstallSilent::NotifyState(const InstallState& state) {
  OnInstallState(state);
  return true;
}

bool InstallSilent::NotifyAppEvent(const AppEvent& event) {
  OnAppEvent(event);
  return true;
}

void InstallSilent::OnInstallState(const InstallState& state) {
  if (state.code == kStateComplete) {
    if (env_.report_common_action) env_.report_common_action("complete");
    if (config_.pullup_type != 0 && env_.launch_store) env_.launch_store();
    Finish();
  } else if (state.code == kStateFailed || state.code == kStateCancelled) {
    if (env_.report_failure) env_.report_failure();
    Finish();
  }
}

void InstallSilent::Finish() {
  {
    std::lock_guard guard(lock_);
    finished_ = true;
  }
  wake_.notify_all();
}

void InstallSilent::WakeExec() {
  { std::lock_guard guard(lock_); }
  wake_.notify_all();
}

void InstallSilent::Exec() {
  if (env_.report_common_action) env_.report_common_action("start");
  if (env_.is_product_installed && env_.is_product_installed()) {
    NotifyState({kStateComplete, {}, {}, {}});
    return;
  }
  RunTask();
}

void InstallSilent::RunTask() {
  StartInstallThread();
  {
    std::unique_lock guard(lock_);
    wake_.wait(guard, [&] { return finished_.load(); });
  }
  Stop();
  // Shortcuts only to a product that was installed: a failed or stopped run
  // leaves none pointing at missing files.
  if (config_.install_action != 1 && task_ && task_->state() == kStateComplete) ShortcutStep();
}

void InstallSilent::ShortcutStep() {
  if (config_.desktop_link_changed && config_.create_desktop_link == 0) {
    if (env_.set_desktop_mark) env_.set_desktop_mark();
  } else if ((env_.read_desktop_mark ? env_.read_desktop_mark() : 0) == 0 && config_.create_desktop_link == 1) {
    if (env_.create_desktop_link) env_.create_desktop_link();
  }
  if (config_.create_start_menu_link == 1 && env_.create_start_menu_link) env_.create_start_menu_link();
}

}  // namespace install
