// Rules for outside text the elevated installer acts on: what becomes part
// of a path, and addresses it hands to the shell or trusts code from.
// Values from the registry's per-user hive, the install configuration or the
// command line are outside input: a version or an app id that holds "..", a
// separator or a drive would move a product folder wherever its author likes.
// Pure, thread-safe.
#pragma once

#include <string_view>

namespace base {

// Exactly four dot-separated decimal numbers ("5.3.0.0"), each of 1 to 10
// digits: the only shape a component version folder may have.
bool IsFourPartVersion(std::string_view text);
bool IsFourPartVersion(std::wstring_view text);

// One plain folder or file name that Windows keeps as it is: not empty, at
// most 128 characters, no separator, drive colon or other character Windows
// refuses in names (< > " | ? * and controls), not "." or "..", no ".." run,
// no trailing dot or space (Windows drops them, so "a." names "a"), and not a
// reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without
// an extension, any case).
bool IsSafeFolderName(std::string_view name);

// "https://" (any case) followed by a host: the only addresses the installer
// opens in the user's browser or fetches code from.
bool IsHttpsUrl(std::string_view url);

}  // namespace base
