#include "base/format.h"

#include <cstdio>

namespace base::format_detail {

void AppendFloating(std::string& out, double v) {
  char text[32];  // "%g" gives at most 13 characters ("-1.23457e-308")
  const int n = std::snprintf(text, sizeof text, "%g", v);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof text) out.append(text, static_cast<std::size_t>(n));
}

bool CopyToPlaceholder(std::string& out, std::string_view fmt, size_t& pos) {
  while (pos < fmt.size()) {
    const char c = fmt[pos];
    if (c == '{' && pos + 1 < fmt.size()) {
      if (fmt[pos + 1] == '}') {
        pos += 2;
        return true;
      }
      // Both braces are consumed together, so "{{}}" yields "{}" and is not taken for a
      // placeholder.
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
    // A single brace without a partner lands here and is copied as it stands.
    out += c;
    ++pos;
  }
  return false;
}

}  // namespace base::format_detail

namespace base {

std::string FormatGuid(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3, const std::uint8_t d[8]) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(data1),
                static_cast<unsigned>(data2), static_cast<unsigned>(data3), d[0], d[1], d[2], d[3], d[4], d[5], d[6],
                d[7]);
  return text;
}

}  // namespace base
