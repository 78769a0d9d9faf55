// GlobalConfig: the one process-wide configuration record. It gathers the
// embedded install configuration, the command-line options, the chosen
// directories. The run's outcome is not here: see run_record.h.
//
// Precedence, lowest first: built-in defaults, the appended block (or the
// from-source option), command-line options, then what the windows change.
//
// Threads: no lock. Init runs on the main thread before any other thread;
// afterwards each member has one writer at a time by the order of the stages
// (the window before the task starts, the task while it runs).
#pragma once

#include <cstdint>
#include "base/fs.h"
#include <functional>
#include <string>
#include <vector>

#include "base/locked_value.h"
#include "config/install_config.h"
#include "config/options.h"

namespace config {

struct CarouselImage {
  bool ready = false;
  std::string url;
  std::wstring local_path;
};

struct GlobalConfig : InstallConfig {
  Options options;  // parsed from the process command line at static initialisation

  bool full_install = false;
  bool disable_self_update = false;
  bool show_install_tips = false;

  wchar_t preferred_drive = 0;
  std::vector<wchar_t> candidate_drives;
  std::wstring component_dir;
  std::wstring install_dir;
  std::wstring data_dir;

  bool authorized = false;
  // The windows' working copy of the app-install mode flag (AppInstallModeOn,
  // set when a window is made); cleared when the store reports the app failed
  // or is gone.
  std::int32_t app_install_mode = 0;
  std::vector<CarouselImage> carousel_images;
  bool desktop_link_changed = false;
  std::string sdk_product;
  base::InstallUi install_ui = base::InstallUi::kMainWindow;
  std::int32_t engine_type = 0;
  base::InstallAction install_action = base::InstallAction::kDownloadAndInstall;
  // Written by the install thread, read by the window's and IPC threads'
  // reports: always a copy under its lock.
  base::LockedValue<std::string> exp_id;
  std::string install_source;  // the JSON text as read, pseudo-protocol URL cut out
  std::string from_source;     // copy of install_source, sent in reports
  std::string rid;
  // The installer's own file could not be opened, so whether it carries a
  // configuration is unknown: the run must not go on with the defaults.
  bool own_file_unreadable = false;
};

// The process's record (created on first use, never destroyed).
GlobalConfig& Config();

// Copies the options that were given into `config`, in the fixed order, and
// logs the forced channel and the pull-up type and install mode.
void ParseCmd(GlobalConfig& config);

// Reads and checks the block appended to `executable`; on success sets
// install_source and from_source to its JSON text, else empties them and logs
// why ("compare magic failed." and the like). A file that cannot be opened
// at all sets own_file_unreadable.
bool ReadInstallConfig(GlobalConfig& config, const base::fs::path& executable);

// Chooses the JSON source (the from-source option, else the block appended to
// `executable`), parses it, applies it all or nothing, builds the carousel
// entries and cuts the pseudo-protocol URL out of install_source/from_source.
void InitInstallConfig(GlobalConfig& config, const base::fs::path& executable);

// app_id is set, is not an install-page id ("com.zevadava.install." prefix)
// and app_pullup_type is not 2.
bool ShouldPullUpApp(const GlobalConfig& config);
// The configuration's app-install mode flag (option app-install-mode, key
// install_priority): 1 is on. The windows weight their progress by it and,
// when it is on, leave the app's install to the store at the end.
bool AppInstallModeOn(const GlobalConfig& config);

}  // namespace config
