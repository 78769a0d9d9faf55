#include "archive/archive_path.h"

#include <cwctype>

namespace archive {
namespace {

// Whether Windows takes `segment` for a device rather than a file: CON,
// PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 (and the superscript digits ¹ ² ³
// Windows also accepts after COM and LPT), CONIN$ and CONOUT$, in any case,
// whatever extension follows, with blanks before the extension ignored
// ("nul .txt" is NUL).
bool IsDeviceName(std::wstring_view segment) {
  std::wstring stem(segment.substr(0, segment.find(L'.')));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (wchar_t& c : stem) c = static_cast<wchar_t>(std::towupper(c));
  if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL" || stem == L"CONIN$" ||
      stem == L"CONOUT$") {
    return true;
  }
  if (stem.size() != 4 || (stem.compare(0, 3, L"COM") != 0 && stem.compare(0, 3, L"LPT") != 0)) return false;
  const wchar_t n = stem[3];
  return (n >= L'1' && n <= L'9') || n == L'\u00B9' || n == L'\u00B2' || n == L'\u00B3';
}

}  // namespace

std::optional<std::wstring> SafeRelativePath(std::wstring_view name) {
  if (name.empty() || name.front() == L'\\' || name.front() == L'/') return std::nullopt;
  std::wstring out;
  size_t start = 0;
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
    if (segment.back() == L'.' || segment.back() == L' ' || IsDeviceName(segment)) return std::nullopt;
    if (!out.empty()) out += L'\\';
    out += segment;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace archive
