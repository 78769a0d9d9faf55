/*
 * Splits a name at either slash, checks each segment and joins the kept ones with backslashes; one
 * bad segment refuses the whole name.
 */
#include "archive/archive_path.h"

namespace archive {

std::optional<std::wstring> SafeRelativePath(std::wstring_view name) {
  if (name.empty() || name.front() == L'\\' || name.front() == L'/') return std::nullopt;
  std::wstring out;
  size_t start = 0;
  // "a/" has a last round with start 2, equal to the size: an empty segment, dropped.
  while (start <= name.size()) {
    size_t end = name.find_first_of(L"\\/", start);
    if (end == std::wstring_view::npos) end = name.size();
    const std::wstring_view segment = name.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == L".") continue;
    if (segment == L"..") return std::nullopt;
    for (const wchar_t c : segment) {
      if (c < 0x20 || c == L':') return std::nullopt;
    }
    if (segment.back() == L'.' || segment.back() == L' ') return std::nullopt;
    if (!out.empty()) out += L'\\';
    out += segment;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace archive
