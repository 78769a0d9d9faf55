// The shell's side of shell integration: shell links through COM, the
// desktop and common Start-menu folders, the association-changed notice.
// The calling thread must have COM initialised (the process entry does).
#pragma once

#include "system/shell_integration.h"

namespace shell {

// Creates (replacing any file of that name) a shell link, only where its
// path says: never through a link planted on the way (see
// platform::WriteFileWhereNamed).
bool CreateShellLink(const shell::Shortcut& shortcut);
// `install_root`: the product's programs and libraries are run and
// registered only from inside it (see platform::IsInsideFolder).
shell::ShellOps WindowsShellOps(const std::wstring& install_root);

}  // namespace shell
