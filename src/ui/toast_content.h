// What a toast says and where its Start-menu shortcut lives: the pure part of
// the toast layer (toast_win.* shows it through the system's notification
// platform).
#pragma once

#include <string>

namespace ui {

// The application name, which is also the application user model id the
// toasts and their shortcut carry: "CorvellZentrova安装器".
std::wstring ToastAppName();

// The toast document of the two-line image-and-text template (image left
// empty), long duration, the default notification sound. Text is escaped
// for XML.
std::wstring BuildToastXml(const std::wstring& title, const std::wstring& body);

// "<appdata>\Microsoft\Windows\Start Menu\Programs\<app name>.lnk"; empty when
// the application-data folder is unknown or the path would not fit 260
// characters.
std::wstring ToastShortcutPath(const std::wstring& appdata, const std::wstring& app_name);

}  // namespace ui
