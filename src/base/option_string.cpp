/*
 * Builds `--name "value" ` texts for narrow and wide strings from one pair of templates. Build
 * walks the map and passes each value through Quote; names are written as they are, without
 * quoting.
 */
#include "base/option_string.h"

namespace base {
namespace {

template <typename Char>
std::basic_string<Char> Quote(std::basic_string_view<Char> value) {
  std::basic_string<Char> out;
  out.reserve(value.size() + 2);
  out += Char('"');
  // Length of the current run of backslashes, held back until the next character shows whether
  // they must be doubled.
  size_t backslashes = 0;
  for (Char c : value) {
    if (c == Char('\\')) {
      ++backslashes;
      // Nothing is written yet. For a\"b the run is 1 when the quote arrives, so 1 * 2 + 1 = 3
      // backslashes go out before it.
      continue;
    }
    if (c == Char('"')) {
      // Backslashes before a quote are escapes to the parser: double them,
      // then escape the quote itself.
      out.append(backslashes * 2 + 1, Char('\\'));
    } else {
      // Before an ordinary character the run is literal and is written once.
      out.append(backslashes, Char('\\'));
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes precede the closing quote.
  out.append(backslashes * 2, Char('\\'));
  out += Char('"');
  return out;
}

template <typename Char>
std::basic_string<Char> Build(const std::map<std::basic_string<Char>, std::basic_string<Char>>& options) {
  std::basic_string<Char> out;
  for (const auto& [name, value] : options) {
    out += Char('-');
    out += Char('-');
    out += name;
    out += Char(' ');
    out += Quote<Char>(value);
    out += Char(' ');
  }
  return out;
}

}  // namespace

std::string QuoteArgument(std::string_view value) { return Quote<char>(value); }
std::wstring QuoteArgument(std::wstring_view value) { return Quote<wchar_t>(value); }

std::string BuildOptionString(const std::map<std::string, std::string>& options) { return Build(options); }
std::wstring BuildOptionString(const std::map<std::wstring, std::wstring>& options) { return Build(options); }

}  // namespace base
