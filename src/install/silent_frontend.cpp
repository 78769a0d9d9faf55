#include "install/silent_frontend.h"

#include "base/log.h"

namespace install {

bool InstallSilent::NotifyState(const InstallState& state) {
  OnInstallState(state);
  return true;
}

bool InstallSilent::NotifyAppEvent(const AppEvent& event) {
  OnAppEvent(event);
  return true;
}

void InstallSilent::OnInstallState(const InstallState& state) {
  if (state.code == TaskState::kComplete) {
    if (env_.report_common_action) env_.report_common_action("complete");
    if (config_.pullup_type != 0 && env_.launch_store) env_.launch_store();
    Finish();
  } else if (state.code == TaskState::kFailed || state.code == TaskState::kCancelled) {
    if (env_.report_failure && task_) env_.report_failure(task_->record());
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

// The empty lock scope keeps the notification from falling between RunTask's check of finished_
// and its sleep, where it would be lost. finished_ must already be true, or RunTask goes back to
// sleep.
void InstallSilent::WakeExec() {
  { std::lock_guard guard(lock_); }
  wake_.notify_all();
}

void InstallSilent::Exec() {
  if (env_.report_common_action) env_.report_common_action("start");
  if (env_.is_product_installed && env_.is_product_installed()) {
    // A run that ends at once says why: nothing was installed on purpose.
    if (config_.pullup_type != 0) {
      ZV_LOG("the product is installed: nothing to install, handing over to the store");
    } else {
      ZV_LOG("the product is installed: nothing to install, the store is not started (pullup_type 0)");
    }
    NotifyState({TaskState::kComplete, {}, {}, {}});
    // As on the window's installed path, the shortcuts are made again: a run
    // cut short after its install task had completed (and cleared its
    // unfinished mark) but before its shortcut step left none. The desktop
    // one is made only once, by its mark.
    if (config_.install_action != base::InstallAction::kDownloadOnly) ShortcutStep();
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
  if (config_.install_action != base::InstallAction::kDownloadOnly && task_ && task_->state() == TaskState::kComplete) ShortcutStep();
}

}  // namespace install
