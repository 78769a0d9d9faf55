/*
 * Splits in one left-to-right pass: the program name first, then a loop that builds one argument
 * at a time. The loop carries two counters, the quotes seen and the backslashes just before the
 * current character. Backslashes are appended at once and partly taken back when a quote follows.
 */
#include "config/command_line.h"

namespace config {
namespace {
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }
}  // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view s) {
  std::vector<std::wstring> args;
  size_t i = 0;
  std::wstring arg;
  if (i < s.size() && s[i] == L'"') {
    ++i;
    while (i < s.size() && s[i] != L'"') arg += s[i++];
    if (i < s.size()) ++i;
  } else {
    while (i < s.size() && !IsBlank(s[i])) arg += s[i++];
  }
  args.push_back(std::move(arg));
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i >= s.size()) return args;

  // A moved-from string has an unspecified value.
  arg.clear();
  int quotes = 0;        // odd while inside quotes
  size_t backslashes = 0;
  while (i < s.size()) {
    const wchar_t c = s[i];
    if (IsBlank(c) && quotes % 2 == 0) {
      args.push_back(std::move(arg));
      arg.clear();
      backslashes = 0;
      while (i < s.size() && IsBlank(s[i])) ++i;
      if (i >= s.size()) return args;
      continue;
    }
    if (c == L'\\') {
      arg += c;
      ++backslashes;
      ++i;
      continue;
    }
    if (c == L'"') {
      if (backslashes % 2 == 0) {
        arg.resize(arg.size() - backslashes / 2);
        ++quotes;
      } else {
        // Three backslashes and a quote: 3/2 + 1 = 2 are dropped, leaving one before the literal
        // quote.
        arg.resize(arg.size() - backslashes / 2 - 1);
        arg += L'"';
      }
      ++i;
      backslashes = 0;
      while (i < s.size() && s[i] == L'"') {
        if (++quotes == 3) {
          arg += L'"';
          quotes = 0;
        }
        ++i;
      }
      // Two quotes mean opened and closed, so counting restarts and a later run does not reach
      // three early.
      if (quotes == 2) quotes = 0;
      continue;
    }
    arg += c;
    backslashes = 0;
    ++i;
  }
  args.push_back(std::move(arg));
  return args;
}

}  // namespace config
