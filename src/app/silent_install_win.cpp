// The silent install: the silent front-end with the install task.
#include "app/run_modes_win.h"

#include "app/services_win.h"
#include "app/task_env_win.h"
#include "config/global_config.h"
#include "install/silent_frontend.h"

namespace app {

// The silent front-end with the install task: the whole run. The caller
// keeps the front-end until IPC has stopped.
std::shared_ptr<install::InstallWrapper> RunSilentInstall() {
  config::GlobalConfig& c = config::Config();
  Services& s = Process();
  // Has to come before MakeTaskEnv below, which takes the raw pointer as it is at that moment.
  OpenOemCache();
  auto front = std::make_shared<install::InstallSilent>(c, MakeFrontEndEnv());
  SubscribeToIpc(*front);
  front->SetTask(std::make_unique<install::Install>(c, front, MakeInstallEnv(), MakeTaskEnv(s.oem_cache.get())));
  front->Exec();
  return front;
}

}  // namespace app
