// Start-up self-update: asks the downloader-policy service whether a newer
// installer must run instead of this one; if so (and only from an https
// address) downloads it into a fresh administrators-only folder below
// ProgramData, checks on an open handle that it is signed by our publisher
// and, when its file version is newer than this installer's, starts exactly
// that file with only the self-update switch. A refused successor's folder
// goes at once; a started one's at the next start. Sends the
// "installer_update" events.
// Main thread, during start-up.
#pragma once

#include <string>

#include "base/product_paths.h"
#include "config/global_config.h"

namespace app {

// True when a successor was started: the caller ends this process. False in
// every other case (no update needed, the service or the download failed,
// the file was refused or could not be started): this installer goes on.
bool RunSelfUpdate(const base::ProductPaths& paths, const config::GlobalConfig& config);

}  // namespace app
