// Which names inside an archive may be unpacked: only relative paths that
// stay inside the destination folder. Pure; used by the 7-Zip layer before
// anything is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace archive {

// The name as a relative Windows path ("a\b\c"), with "/" turned into "\",
// "." segments and empty segments dropped. Nothing when the name is empty,
// absolute ("\x", "//server/share"), has a drive or stream colon anywhere,
// contains a ".." segment, a control character, or a segment that Windows
// would silently change (trailing dot or blank) or take for a device (CON,
// NUL, COM1, LPT1 and the like, with any extension), so it could land
// outside the destination, on another file than it names, or on a device.
std::optional<std::wstring> SafeRelativePath(std::wstring_view name);

}  // namespace archive
