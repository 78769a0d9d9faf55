// What the two windowed run modes share (window_install_win.cpp, the main
// window; sdk_install_win.cpp, the SDK window): the windows' steps on this
// machine, and the wiring and task of a window made for the run.
#pragma once

#include <memory>

#include "ui/install_ui_win.h"

namespace app {

// Links, downloads, the store, feedback and app details for the windows.
ui::WindowEnv MakeWindowEnv();
// The diagnosis text's codes and the IPC subscription of a window made for
// the run.
void WireWindow(const std::shared_ptr<ui::InstallUI>& front);
// Gives the window its task (the reinstall, or the install task with the
// OEM cache) and runs it until the window ends.
void RunWindowTask(const std::shared_ptr<ui::InstallUI>& front, bool reinstall);

}  // namespace app
