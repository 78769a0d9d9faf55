// The composition root's shared pieces: the process-wide services and the
// small steps every environment and mode uses. The task environments are in
// task_env_win.h, the start-up in startup_win.h, the run modes in
// run_modes_win.h; main_win.cpp is the entry.
#pragma once

#include <chrono>
#include <cstdint>
#include "base/fs.h"
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "archive/sevenzip_win.h"
#include "base/log.h"
#include "base/product_paths.h"
#include "config/run_record.h"
#include "install/frontend.h"
#include "platform/registry_store_win.h"
#include "services/oem_table.h"
#include "system/shell_integration.h"
#include "ui/store_launch.h"


namespace app {

// Process-wide services; never destroyed, so a task left running on its
// detached thread (103) never uses one that is gone.
struct Services {
  platform::Win32RegistryStore registry;
  std::unique_ptr<base::ProductPaths> paths;
  std::unique_ptr<oem::OemTable> oem_cache;
  // The unpacking library, loaded once per run from the folder below.
  std::unique_ptr<archive::SevenZip> sevenzip;
  // A fresh administrators-only folder of this run for the unpacking library:
  // directly in the program-data folder, where no other account can rename
  // or replace it between its writing and its loading.
  base::fs::path tools_dir;
  bool com_initialised = false;
  // What the process ends with when the start-up stops it (0: a normal end,
  // such as a self-update handing over).
  int early_exit_code = 0;
  // Prepares the first window while the start-up waits for the policy
  // answer (PrepareWindowInBackground); joined at shut-down.
  std::thread window_preparation;
};
Services& Process();

// The installer failure event, from a run's record.
void ReportFailure(const config::RunRecord& record);
void SleepFor(std::chrono::milliseconds wait);
std::int64_t NowTicks();  // 100-ns ticks since 1601
// Shell and registry integration on this machine.
shell::ShellIntegration ProductShell();
// Sets (before the setup programs run) or clears (after the last step) the
// product key's unfinished-install mark (app/product_state.h).
void MarkInstallUnfinished(bool unfinished);

// The unpacking library (7za.dll) carried in this executable, inflated;
// nothing when the resource is missing or damaged.
std::optional<std::string> SevenZipLibrary();

// "<install root>\Data\db", the install root and each folder on the way made
// administrators-only first (the stores there steer the elevated install);
// "" when one of them cannot be (a root a standard user made), logged.
base::fs::path ProductDbFolder();
inline constexpr auto kStartMenu = shell::ShellIntegration::Place::kStartMenu;

// The hand-over to the store with the real process snapshot, IPC and shell.
ui::StoreLaunchEnv StoreLaunchEnvironment();
// The front-end's IPC subscription through the process's IPC client.
void SubscribeToIpc(install::InstallWrapper& front);

}  // namespace app
