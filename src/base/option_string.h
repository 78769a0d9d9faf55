// Option strings for the command lines the installer starts other programs
// with: `--name "value" ` for each entry of a map, in the map's (byte-wise)
// key order, each entry followed by one blank, so the text ends with a blank.
//
// Values are quoted so that the receiving program's argument parser (the
// CommandLineToArgvW / C runtime rules) gives back exactly the value: a
// double quote is written as \", and backslashes are doubled only where they
// precede a double quote (inside the value or before the closing quote).
// Elsewhere a backslash stays single, as those parsers keep it literally.
// An empty value gives "" and a blank. Pure; thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace base {

std::string QuoteArgument(std::string_view value);
std::wstring QuoteArgument(std::wstring_view value);

std::string BuildOptionString(const std::map<std::string, std::string>& options);
std::wstring BuildOptionString(const std::map<std::wstring, std::wstring>& options);

}  // namespace base
