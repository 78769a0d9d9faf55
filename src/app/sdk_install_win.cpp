// The SDK window's run (install-ui 1): the compact window an app's SDK
// starts the installer with, with the install task or with the reinstall.
#include "app/run_modes_win.h"

#include "app/task_env_win.h"
#include "app/window_run_win.h"
#include "config/global_config.h"
#include "ui/sdk_window_win.h"

namespace app {

std::shared_ptr<install::InstallWrapper> RunSdkInstall(bool reinstall) {
  auto front = std::make_shared<ui::SdkWindow>(config::Config(), MakeFrontEndEnv(), MakeWindowEnv());
  WireWindow(front);
  RunWindowTask(front, reinstall);
  return front;
}

}  // namespace app
