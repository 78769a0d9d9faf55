// Code the installer did not build into itself and yet runs or installs
// with administrator rights (a newer installer, the kept store UI library)
// must carry a signature of the trusted publisher: a build setting, by
// default the certificate this installer itself is signed with.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace app {

const std::vector<std::string>& TrustedPublishers();

// Copies `from` over `to` only when `from` is signed by the trusted
// publisher, reading the copy through the handle that was checked (held
// without write or delete sharing meanwhile). 0; or the Windows error of the
// failing step, with `reason` saying why for a refused signature.
DWORD CopySignedFile(const std::wstring& from, const std::wstring& to, std::string& reason);

}  // namespace app
