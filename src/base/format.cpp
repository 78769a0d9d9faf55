#include "base/format.h"

namespace base::format_detail {

bool CopyToPlaceholder(std::string& out, std::string_view fmt, size_t& pos) {
  while (pos < fmt.size()) {
    const char c = fmt[pos];
    if (c == '{' && pos + 1 < fmt.size()) {
      if (fmt[pos + 1] == '}') {
        pos += 2;
        return true;
      }
      if (fmt[pos + 1] == '{') {
        out += '{';
        pos += 2;
        continue;
      }
    } else if (c == '}' && pos + 1 < fmt.size() && fmt[pos + 1] == '}') {
      out += '}';
      pos += 2;
      continue;
    }
    out += c;
    ++pos;
  }
  return false;
}

}  // namespace base::format_detail
