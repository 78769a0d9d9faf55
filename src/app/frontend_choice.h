// Which front-end and which task a run uses.
#pragma once

#include <string_view>

#include "base/install_choices.h"

namespace app {

enum class FrontEnd { kInstallSilent, kSdkWindow, kInstallWindow };
enum class Task { kInstall, kReinstall };

// Silent (install_mode 2) only when the run is not a reinstall: a reinstall
// always shows a window. Otherwise install_ui 1 picks the SDK window.
constexpr FrontEnd ChooseFrontEnd(base::InstallMode install_mode, base::InstallUi install_ui, bool reinstall) {
  if (install_mode == base::InstallMode::kSilent && !reinstall) return FrontEnd::kInstallSilent;
  if (install_ui == base::InstallUi::kSdkWindow) return FrontEnd::kSdkWindow;
  return FrontEnd::kInstallWindow;
}

constexpr Task ChooseTask(bool reinstall) { return reinstall ? Task::kReinstall : Task::kInstall; }

constexpr std::string_view Name(FrontEnd f) {
  switch (f) {
    case FrontEnd::kInstallSilent: return "InstallSilent";
    case FrontEnd::kSdkWindow: return "SdkWindow";
    case FrontEnd::kInstallWindow: return "InstallWindow";
  }
  return "";
}
constexpr std::string_view Name(Task t) { return t == Task::kReinstall ? "Reinstall" : "Install"; }

}  // namespace app
