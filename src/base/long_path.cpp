#include "base/long_path.h"

#include <algorithm>

namespace base {
namespace {

bool IsDriveAbsolute(std::wstring_view p) {
  return p.size() >= 3 && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) && p[1] == L':' &&
         (p[2] == L'\\' || p[2] == L'/');
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

std::wstring ExtendedLengthPath(std::wstring_view path) {
  if (path.size() < kLongPathFrom) return std::wstring(path);
  std::wstring out(path);
  std::replace(out.begin(), out.end(), L'/', L'\\');
  if (IsDriveAbsolute(out)) return L"\\\\?\\" + out;
  // "\\server\share\...", not "\\?\..." or "\\.\..." (already extended, or a device).
  if (out.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]) && out[2] != L'?' && out[2] != L'.') {
    return L"\\\\?\\UNC\\" + out.substr(2);
  }
  return std::wstring(path);
}

base::fs::path LongPathForm(const base::fs::path& path) {
#ifdef _WIN32
  return base::fs::path(ExtendedLengthPath(path.wstring()));
#else
  return path;
#endif
}

std::wstring WithoutLongPathPrefix(std::wstring_view path) {
  if (path.substr(0, 8) == L"\\\\?\\UNC\\") return L"\\\\" + std::wstring(path.substr(8));
  if (path.substr(0, 4) == L"\\\\?\\") return std::wstring(path.substr(4));
  return std::wstring(path);
}

}  // namespace base
