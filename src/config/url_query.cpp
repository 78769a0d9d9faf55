#include "config/url_query.h"

namespace config {
namespace {

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
bool IsSeparator(char c) { return c == '?' || c == '&'; }

// "(.+)\?": the leftmost match starts at the beginning of the first line that
// holds a '?' after its first character; greed takes it to that line's last '?'.
std::string Base(std::string_view s) {
  size_t line = 0;
  while (line < s.size()) {
    size_t end = line;
    while (end < s.size() && !IsLineEnd(s[end])) ++end;
    for (size_t q = end; q > line + 1; --q) {
      if (s[q - 1] == '?') return std::string(s.substr(line, q - 1 - line));
    }
    line = end + 1;
  }
  return {};
}

}  // namespace

UrlQuery ParseUrlQuery(std::string_view text) {
  UrlQuery out;
  out.base = Base(text);
  // "([^?&]+)=([^?&]+)" can only match inside a run of characters free of '?'
  // and '&'; from the run's start, greed puts the split at the run's last '='
  // that has a character after it, and the value runs to the end of the run.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    for (size_t k = end; k-- > start + 1;) {
      if (text[k] == '=' && k + 1 < end) {
        out.params[std::string(text.substr(start, k - start))] = std::string(text.substr(k + 1, end - k - 1));
        break;
      }
    }
    start = end + 1;
  }
  return out;
}

}  // namespace config
