// Process entry of ZentrovaInstaller.exe: the loader's search path and the
// command line are settled during static initialisation; wWinMain sets
// libcurl up, starts the process-wide services (startup_win.h), picks the
// front-end and the task, runs the mode (run_modes_win.h), shuts down, and
// returns the exit code the run left in its record (the task's; start-up's
// own when it stopped the run).
#include <windows.h>

#include <memory>

#include "app/frontend_choice.h"
#include "app/product_state.h"
#include "app/run_modes_win.h"
#include "app/services_win.h"
#include "app/startup_win.h"
#include "app/telemetry_win.h"
#include "base/log.h"
#include "base/remove_tree.h"
#include "config/command_line.h"
#include "config/exit_code.h"
#include "net/curl_http.h"

namespace {

// Before anything can load a library: the installer runs elevated, often from
// a Downloads folder, and a library that is not one of the system's known
// DLLs would otherwise be looked for beside the executable first. The others
// it uses are delay-loaded (see cmake/Dependencies.cmake), so they are loaded
// from the system folder; the build checks the import table
// (cmake/check_imports.cmake).
//
// The libraries that are not known DLLs are then loaded at once, from the
// system folder by flag: a loader that resolves a system library's own
// dependencies along the old search path (Wine 8 does, for crypt32 under
// secur32) then finds them already loaded. In dependency order.
const bool g_library_search_restricted = [] {
  const bool restricted = SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
  for (const wchar_t* name : {L"crypt32.dll", L"bcrypt.dll", L"secur32.dll", L"winhttp.dll"}) {
    LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  return restricted;
}();

// The command line is parsed during static initialisation, before wWinMain.
const bool g_options_parsed = [] {
  config::Config().options.Parse(config::SplitCommandLine(GetCommandLineW()));
  return true;
}();

}  // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*command_line*/, int /*show*/) {
  // Once, on this thread, before start-up starts the telemetry threads and
  // the self-update's requests: libcurl's global set-up is not thread-safe.
  curl_global_init(CURL_GLOBAL_ALL);
  if (!app::Initialize()) {
    app::Uninitialize();
    return app::Process().early_exit_code;
  }
  app::StoreDeviceIdentifier(*app::Process().paths);
  app::StartEnvStatusReport(*app::Process().paths);

  const config::GlobalConfig& c = config::Config();
  const bool reinstall = app::IsReinstall();
  const app::FrontEnd front_end = app::ChooseFrontEnd(c.install_mode, c.install_ui, reinstall);
  const app::Task task = app::ChooseTask(reinstall);
  ZV_LOG("front-end: {} task: {}", app::Name(front_end), app::Name(task));
  // Held past Uninitialize: IPC, which calls into the front-end, stops there.
  std::shared_ptr<install::InstallWrapper> front;
  if (task == app::Task::kInstall && front_end == app::FrontEnd::kInstallSilent) {
    front = app::RunSilentInstall();
  } else if (front_end == app::FrontEnd::kInstallWindow) {
    front = app::RunWindowInstall(task == app::Task::kReinstall);
  } else {
    front = app::RunSdkInstall(task == app::Task::kReinstall);
  }

  app::Uninitialize();
  // The run's outcome is the task's record; no task ran: success.
  const std::int32_t exit_code = front && front->task() ? front->task()->record().exit_code : config::kExitSuccess;
  front.reset();
  // The run's library folder goes, unless a task left running (103) may
  // still be unpacking with it.
  app::Services& s = app::Process();
  if (!s.tools_dir.empty() && exit_code != config::kExitStopTimedOut) {
    s.sevenzip.reset();
    base::RemoveTree(s.tools_dir);
  }
  return exit_code;
}
