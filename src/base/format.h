// Message formatting with "{}" placeholders, the form every log line and
// system text here uses. Each "{}" takes the next argument; "{{" and "}}" stand
// for single braces; placeholders without an argument stay as they are. Wide
// strings are written as UTF-8, bool as true/false. Thread-safe: pure.
#pragma once

#include <cstdint>
#include "base/fs.h"
#include <string>
#include <string_view>
#include <type_traits>

#include "base/text.h"

namespace base {
namespace format_detail {

inline void Append(std::string& out, std::string_view s) { out += s; }
inline void Append(std::string& out, const std::string& s) { out += s; }
inline void Append(std::string& out, const char* s) { out += s ? s : "(null)"; }
inline void Append(std::string& out, char c) { out += c; }
inline void Append(std::string& out, std::wstring_view s) { out += WideToUtf8(s); }
inline void Append(std::string& out, const std::wstring& s) { out += WideToUtf8(s); }
inline void Append(std::string& out, const wchar_t* s) { out += s ? WideToUtf8(s) : "(null)"; }
inline void Append(std::string& out, wchar_t c) { out += WideToUtf8(std::wstring(1, c)); }
inline void Append(std::string& out, bool b) { out += b ? "true" : "false"; }
inline void Append(std::string& out, const base::fs::path& p) { out += WideToUtf8(p.wstring()); }

template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
           !std::is_same_v<T, wchar_t>)
void Append(std::string& out, T v) {
  out += std::to_string(v);
}

// As a stream would write it by default ("%g": six significant digits).
void AppendFloating(std::string& out, double v);

template <typename T>
  requires std::is_floating_point_v<T>
void Append(std::string& out, T v) {
  AppendFloating(out, static_cast<double>(v));
}

template <typename T>
  requires std::is_enum_v<T>
void Append(std::string& out, T v) {
  out += std::to_string(static_cast<std::underlying_type_t<T>>(v));
}

// Copies fmt from `pos` up to the next "{}" (unescaping braces on the way) and
// leaves `pos` after it; returns false when no placeholder is left.
bool CopyToPlaceholder(std::string& out, std::string_view fmt, size_t& pos);

}  // namespace format_detail

template <typename... Args>
std::string Format(std::string_view fmt, const Args&... args) {
  std::string out;
  out.reserve(fmt.size() + 16 * sizeof...(Args));
  size_t pos = 0;
  [[maybe_unused]] auto one = [&](const auto& arg) {
    if (format_detail::CopyToPlaceholder(out, fmt, pos)) format_detail::Append(out, arg);
  };
  (one(args), ...);
  while (format_detail::CopyToPlaceholder(out, fmt, pos)) out += "{}";
  return out;
}

// A GUID's fields as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX": upper case, no
// braces, 36 characters (session and request identifiers, channel names).
std::string FormatGuid(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3, const std::uint8_t data4[8]);

}  // namespace base
