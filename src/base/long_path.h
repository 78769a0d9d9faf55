// Paths past the classic 260-character limit. Windows takes such a path in
// its file functions only in the extended-length form ("\\?\C:\...",
// "\\?\UNC\server\share\..."), which also turns off the name normalisation
// those functions otherwise do, so the form is given only to absolute paths,
// with '/' turned into '\'. Pure, thread-safe.
#pragma once

#include "base/fs.h"
#include <string>
#include <string_view>

namespace base {

// Shorter paths than this are left as they are (a folder's own limit is 248
// characters: 260 less room for an 8.3 file name).
inline constexpr std::size_t kLongPathFrom = 248;

// The extended-length form of an absolute drive or UNC path of
// kLongPathFrom characters or more; any other path (short, relative,
// already extended, a device path, a POSIX path) unchanged.
std::wstring ExtendedLengthPath(std::wstring_view path);
// The same for a path the program opens; elsewhere than Windows unchanged.
base::fs::path LongPathForm(const base::fs::path& path);

// The path without an extended-length prefix, as users and logs know it.
std::wstring WithoutLongPathPrefix(std::wstring_view path);

}  // namespace base
