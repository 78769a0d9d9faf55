// The environments that give the install engine, the reinstall and the
// front-ends their real Windows steps (task_env_win.cpp). Each run mode
// builds the ones it needs (run_modes_win.h).
#pragma once

#include "install/install_impl.h"
#include "install/install_task.h"
#include "install/reinstall_task.h"
#include "install/silent_frontend.h"
#include "services/oem_table.h"
#include "system/install_state_table.h"

namespace app {

// What the install task and the reinstall share: IPC, the checked unpack
// with the run's unpacking library, the setup programs, toasts, folders.
install::InstallEnv MakeInstallEnv();
// What every front-end does after the task: the store hand-over, links,
// marks and the failure event.
install::FrontEndEnv MakeFrontEndEnv();
// The install task's steps on this machine; `cache` is the OEM table
// (OpenOemCache), or nothing when the product's database folder cannot be.
install::TaskEnv MakeTaskEnv(oem::OemTable* cache);
// The reinstall's steps: the kept store UI library, the shell entries, the
// store and net-bar peers.
install::ReinstallEnv MakeReinstallEnv();
// Opens the process's OEM table once (Process().oem_cache).
void OpenOemCache();

}  // namespace app
