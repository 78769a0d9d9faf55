// Where an open file really is: its final path, every link on the way
// resolved, and whether that is the path it was opened by. The checks that
// keep the elevated installer from following a user's links rest on these.
#pragma once

#include <windows.h>

#include <string>

namespace base {

// The final path of an open file or folder without the "\\?\" prefix
// ("\\?\UNC\" becomes "\\"); "" when the system cannot tell.
std::wstring FinalPathOf(HANDLE handle);

// Whether `handle` is a plain file: no folder, no reparse point, and no
// other name (hard link) than the one it was opened by. The other names of
// a hard-linked file may lie anywhere on the volume: writing through one
// name writes the file of all of them.
bool IsPlainFile(HANDLE handle);

// How many names (hard links) the open file has; 0 when the system cannot tell.
DWORD LinkCountOf(HANDLE handle);

// Whether the final path of `handle` is `path` (made absolute, short names
// made long, any case).
bool IsWhereNamed(HANDLE handle, const std::wstring& path);

}  // namespace base
