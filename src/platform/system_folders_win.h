// Folders and paths the shell and the loader report.
#pragma once

#include <string>

#include "base/product_paths.h"

namespace platform {

// Program Files, the application-data folder and the temporary folder; a
// member is empty when the shell has no answer. A temporary folder of 248
// characters or more comes in the extended-length form ("\\?\C:\...").
base::SystemFolders QuerySystemFolders();

// The machine's program-data folder (only administrators may delete or
// rename what another account made in it); "" when the shell has no answer.
std::wstring ProgramDataFolder();

// The system folder (System32), where system programs and libraries are
// taken from; "" when it cannot be read.
std::wstring SystemFolder();

// Full path of the running executable, at any length; "" when the loader
// cannot tell it.
std::wstring ModulePath();

}  // namespace platform
