// The run modes wWinMain chooses between, each in a file of its own:
// silent_install_win.cpp, window_install_win.cpp (the main window) and
// sdk_install_win.cpp (the SDK window; the two windows' shared steps are in
// window_run_win.*). Each returns its front-end, which the entry keeps until
// IPC has stopped.
#pragma once

#include <memory>

#include "install/frontend.h"

namespace app {

// The silent front-end with the install task: the whole run.
std::shared_ptr<install::InstallWrapper> RunSilentInstall();
// The main installer window with the install task, or with the reinstall.
std::shared_ptr<install::InstallWrapper> RunWindowInstall(bool reinstall);
// The SDK window (install-ui 1) with the install task, or with the reinstall.
std::shared_ptr<install::InstallWrapper> RunSdkInstall(bool reinstall);

}  // namespace app
