// Refusing to run two installers for the same purpose, through named mutexes
// that live as long as the process holding them.
#pragma once

#include <cstdint>
#include <string>

#include "base/install_choices.h"

namespace app {

// True when another holder of the mutex `name` exists ("Global\" prefixed
// when `global`). A mutex created here is kept until the process ends.
bool ProbeInstanceMutex(const std::string& name, bool global);

// Download-only runs exclude each other per channel, in the
// global namespace only when elevated; every other run uses one global name.
bool IsAnotherInstallerRunning(std::uint64_t channel_id, base::InstallAction install_action, bool elevated);

}  // namespace app
