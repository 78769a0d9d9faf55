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

// Whether `handle` is a plain file: no folder, no reparse point.
bool IsPlainFile(HANDLE handle);

// Whether the final path of `handle` is `path` (made absolute, short names
// made long, any case).
bool IsWhereNamed(HANDLE handle, const std::wstring& path);

}  // namespace base
