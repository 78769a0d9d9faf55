// The shell's side of shell integration: shell links through COM, the
// desktop and common Start-menu folders, the association-changed notice.
// The calling thread must have COM initialised (the process entry does).
#pragma once

#include "system/shell_integration.h"

namespace shell {

// Creates (replacing any file of that name) a shell link.
bool CreateShellLink(const shell::Shortcut& shortcut);
shell::ShellOps WindowsShellOps();

}  // namespace shell
