#include "varlo/answer_headers.h"

#include <charconv>

namespace varlo {
namespace {

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

bool SameAsciiText(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// Digits only: a sign, blanks or a suffix make the length unknown instead of
// a wrong number (a negative size would cut negative slices).
std::int64_t DecimalOrUnknown(std::string_view text) {
  std::int64_t value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text[0] == '-' || error != std::errc() || end != text.data() + text.size()) return -1;
  return value;
}

}  // namespace

void ReadInfoHeader(std::string_view line, FileInfo& info) {
  line = WithoutLineEnd(line);
  const std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = line.substr(colon + 2);
  if (SameAsciiText(name, "content-length")) {
    std::string_view number = value;
    while (!number.empty() && (number.back() == ' ' || number.back() == '\t')) number.remove_suffix(1);
    info.content_length = DecimalOrUnknown(number);
  } else if (SameAsciiText(name, "content-md5")) {
    info.content_md5 = value;
  } else if (SameAsciiText(name, "etag")) {
    info.etag = value;
  } else if (SameAsciiText(name, "last-modified")) {
    info.last_modified = value;
  } else if (SameAsciiText(name, "accept-ranges")) {
    if (SameAsciiText(value, "none")) info.accepts_ranges = false;
  }
}

void ReadSliceHeader(std::string_view line, SliceHeaders& headers) {
  line = WithoutLineEnd(line);
  if (line.substr(0, 5) == "HTTP/") {
    headers = SliceHeaders{};
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return;
    const std::string_view rest = line.substr(blank + 1);
    long status = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
    const std::size_t digits = static_cast<std::size_t>(end - rest.data());
    const bool three = error == std::errc() && digits == 3 && rest[0] >= '1' && rest[0] <= '9' && (rest.size() == 3 || rest[3] == ' ');
    if (three) headers.answer.status = status;
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  const std::size_t first = value.find_first_not_of(" \t");
  value = first == std::string_view::npos ? std::string_view() : value.substr(first);
  if (SameAsciiText(name, "content-range")) {
    headers.answer.content_range = value;
  } else if (SameAsciiText(name, "etag")) {
    headers.etag = value;
  } else if (SameAsciiText(name, "last-modified")) {
    headers.last_modified = value;
  }
}

}  // namespace varlo
