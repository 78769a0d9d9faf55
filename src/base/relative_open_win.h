// Opening an entry of a folder through the folder's open handle (the object
// manager's RootDirectory), so that no path is looked up from the drive
// again: whoever can rename a folder on the way cannot change what the name
// leads to between two looks.
#pragma once

#include <windows.h>

#include <string>

namespace base {

// `name` (one entry, no separators) inside the open folder `parent`, with
// `access` and `share`, never following a link at the name where the system
// opens reparse points (Windows does; Wine 8 follows links whatever it is
// told, so callers check the final path of what they got). A handle, or
// nullptr with the NTSTATUS in `status`.
HANDLE OpenInsideFolder(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG share, LONG& status);

// The NTSTATUS values callers tell apart.
inline constexpr LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022L);
inline constexpr LONG kStatusNameNotFound = static_cast<LONG>(0xC0000034L);
inline constexpr LONG kStatusPathNotFound = static_cast<LONG>(0xC000003AL);

}  // namespace base
