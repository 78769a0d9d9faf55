// Splitting a Windows command line into arguments, by the rules of
// CommandLineToArgvW: the program name ends at the next blank, or at the
// closing quote when it starts with one, without escapes; in the other
// arguments 2n backslashes before a quote give n backslashes and toggle
// quoting, 2n+1 give n backslashes and a literal quote, other backslashes are
// literal, and inside quotes every third consecutive quote is a literal one.
// Pure; wide strings are UTF-16 on Windows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace config {

std::vector<std::wstring> SplitCommandLine(std::wstring_view command_line);

}  // namespace config
