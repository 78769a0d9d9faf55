// Start-up self-update: asks the downloader-policy service whether a newer
// installer must run instead of this one; if so downloads it into the user's
// temporary folder, checks that it is signed by our publisher and starts it
// with only the self-update switch. Sends the "installer_update" events.
// Main thread, during start-up.
#pragma once

#include <string>

#include "base/product_paths.h"
#include "config/global_config.h"

namespace app {

// True when a successor was started: the caller ends this process. False in
// every other case (no update needed, the service or the download failed,
// the file was refused or could not be started): this installer goes on.
// `temp`: the user's temporary folder as the system reports it.
bool RunSelfUpdate(const base::ProductPaths& paths, const config::GlobalConfig& config, const std::wstring& temp);

}  // namespace app
