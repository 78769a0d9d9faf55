// What a run was asked to do, as the configuration block, the command line
// and the wire give it in numbers ("install-action", "mode"/"install_mode",
// "install-ui"). The numbers are read into these once, where the options and
// the block are parsed; a number no name stands for is kept as it came (the
// code treats it as the default choice, as it always has).
#pragma once

#include <cstdint>

namespace base {

// What the install task does.
enum class InstallAction : std::int32_t {
  kDownloadAndInstall = 0,
  kDownloadOnly = 1,  // a separate downloader process; the install comes later
  kInstallOnly = 2,   // the archives are already in the download folder
};

// How the run meets the user.
enum class InstallMode : std::int32_t {
  kWindow = 0,       // the window waits for the user's consent
  kAutoInstall = 1,  // the window starts the install at once
  kSilent = 2,       // no window at all
};

// Which window a windowed run shows.
enum class InstallUi : std::int32_t {
  kMainWindow = 0,
  kSdkWindow = 1,  // the compact window an app's SDK starts the installer with
};

// The number a choice came as: for logs, reports and the wire.
template <typename Choice>
constexpr std::int32_t Number(Choice choice) {
  return static_cast<std::int32_t>(choice);
}

}  // namespace base
