// Folders that an elevated installer writes what it later loads or runs into
// (downloaded archives, unpacked setup programs, the unpacking library): only
// administrators and SYSTEM may change them, users may read and run them.
//
// A folder that already exists is taken over, since a standard user may have
// made it first: its owner becomes Administrators, its access list the one
// below, and everything in it inherits that list alone.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Protected (nothing inherited from the parent): SYSTEM and Administrators
// full control, Users read and execute; folders and files below inherit it.
inline constexpr wchar_t kAdminsOnlyFolderSddl[] =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// Creates `folder` (missing parents get the default security) with that
// descriptor, or takes an existing one over. 0, or the Windows error of the
// step that failed.
std::uint32_t EnsureAdminsOnlyFolder(const std::wstring& folder);

// The owner and access list of a file or folder as SDDL ("" when they
// cannot be read).
std::wstring ReadOwnerAndDaclSddl(const std::wstring& path);

}  // namespace platform
