// The main installer window's run: the window with the install task (a first
// install) or with the reinstall, which asks nothing and starts at once.
#include "app/run_modes_win.h"

#include "app/task_env_win.h"
#include "app/window_run_win.h"
#include "config/global_config.h"
#include "ui/install_window_win.h"

namespace app {

std::shared_ptr<install::InstallWrapper> RunWindowInstall(bool reinstall) {
  auto front = std::make_shared<ui::InstallWindow>(config::Config(), MakeFrontEndEnv(), MakeWindowEnv());
  WireWindow(front);
  if (reinstall) front->SetReinstall();
  RunWindowTask(front, reinstall);
  return front;
}

}  // namespace app
