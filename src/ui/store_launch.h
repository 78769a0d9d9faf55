// The hand-over to the store at the end of an install: a "Zentrova://" URL
// goes to the running store over IPC (message 10003 to client 40001), or the
// store is started with the URL on its command line.
//
// Runs on its caller's thread (window or silent front-end); no state.
// The operating-system steps come through StoreLaunchEnv so the decisions are
// tested on the host; app/ fills it with the real process snapshot, IPC send
// and shell execute.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/global_config.h"
#include "ipc/packet.h"

namespace ui {

struct StoreLaunchEnv {
  // A process with this executable name (compared without case) runs.
  std::function<bool(const std::wstring& exe_name)> is_process_running;
  // Delivers a packet; true when it was delivered.
  std::function<bool(const ipc::IpcPacket& packet)> send;
  // Shell "open" of `file` with `parameters`, no working folder, normal
  // window, no error dialogs, no wait: 0 when started, else the error code.
  std::function<std::uint32_t(const std::wstring& file, const std::wstring& parameters)> shell_open;
  std::wstring store_folder;  // where "Zentrova.exe" is installed
  std::int32_t own_client_id = 0;
};

inline constexpr const wchar_t* kStoreExe = L"Zentrova.exe";

// Every byte but ASCII letters, digits and "-._~" as %XX (upper case).
std::string UrlEncode(std::string_view text);
// Members "extra_info" / "report_info" of the install configuration JSON as
// compact JSON text; empty when absent or unparsable (logged).
std::string GetExtraInfo(const config::GlobalConfig& config);
std::string GetReportInfo(const config::GlobalConfig& config);
// "apk_channel" of the extra_info object; empty otherwise.
std::string GetApkChannel(const config::GlobalConfig& config);

// The store's command line for a cold start.
std::wstring StoreCommandLine(const std::string& url, std::int32_t pullup_type);

bool LaunchMarketEx(const config::GlobalConfig& config, const StoreLaunchEnv& env, const std::string& url);
bool LaunchStoreForApp(const config::GlobalConfig& config, const StoreLaunchEnv& env);
bool LaunchAppInStore(const config::GlobalConfig& config, const StoreLaunchEnv& env, std::string& url);
bool ActivateStoreWindow(const config::GlobalConfig& config, const StoreLaunchEnv& env, std::string& url);
// Chooses the URL (the configured one, an app to open, or the window), launches
// it and reports "installer_launch_store".
void LaunchStoreAfterInstall(const config::GlobalConfig& config, const StoreLaunchEnv& env);

}  // namespace ui
