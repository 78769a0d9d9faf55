// Toast notifications through the system's notification platform
// (Windows.UI.Notifications), our own small layer: initialised once per
// process (support check, the Start-menu shortcut carrying the application
// user model id, the process's explicit id), then one two-line toast per
// call. Failures are logged ("WinToast::initialize fail", "showToast fail")
// and never stop the caller. Safe to call from any thread; each call uses COM
// on its own thread for its duration.
#pragma once

#include <string>

namespace ui {

void ShowToast(const std::wstring& title, const std::wstring& body);

}  // namespace ui
