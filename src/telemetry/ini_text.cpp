/*
 * Parses and edits ini text held in memory, and converts between a file's bytes and that text.
 * Reading and setting both walk the lines once, tracking whether the current section is the wanted
 * one, and share the helpers that decide what a section, a key and a match are. The converters sit
 * at either end of an edit: the encoding flag that decoding reports goes back in for encoding. A
 * separate helper steps a decimal counter.
 */
#include "telemetry/ini_text.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

namespace telemetry {
namespace {

// Strips '\r' only at the end, which is where splitting CRLF text at '\n' leaves it.
std::wstring_view Trim(std::wstring_view s) {
  while (!s.empty() && (s.front() == L' ' || s.front() == L'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == L' ' || s.back() == L'\t' || s.back() == L'\r')) s.remove_suffix(1);
  return s;
}

// Folds only A to Z, so other letters must match exactly and the result does not depend on the
// locale.
bool SameNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'A' && x <= L'Z') x = static_cast<wchar_t>(x - L'A' + L'a');
    if (y >= L'A' && y <= L'Z') y = static_cast<wchar_t>(y - L'A' + L'a');
    if (x != y) return false;
  }
  return true;
}

// The views point into text, which must outlive them. A final newline adds no empty line: "a\nb\n"
// gives two lines, while "a\n\nb" gives three.
std::vector<std::wstring_view> Lines(std::wstring_view text) {
  std::vector<std::wstring_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find(L'\n');
    out.push_back(text.substr(0, end));
    if (end == std::wstring_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// The section a line opens ("" and false when it opens none).
bool SectionOf(std::wstring_view line, std::wstring_view& name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != L'[') return false;
  // Text after the first ']' is ignored and blanks inside the brackets are dropped, so "[ a ] x"
  // opens section "a".
  const std::size_t close = line.find(L']');
  if (close == std::wstring_view::npos) return false;
  name = Trim(line.substr(1, close - 1));
  return true;
}

bool KeyOf(std::wstring_view line, std::wstring_view& key, std::wstring_view& value) {
  // The first '=' divides, so a value may hold more of them: "a = b=c" gives key "a" and value
  // "b=c".
  const std::size_t eq = line.find(L'=');
  if (eq == std::wstring_view::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return true;
}

}  // namespace

std::optional<std::wstring> GetIniValue(std::wstring_view text, std::wstring_view section, std::wstring_view key) {
  bool inside = false;
  for (const std::wstring_view line : Lines(text)) {
    std::wstring_view name, k, v;
    if (SectionOf(line, name)) {
      // Decided anew at each header, so a section that appears twice is searched in both places
      // and the first matching key wins.
      inside = SameNoCase(name, section);
    } else if (inside && KeyOf(line, k, v) && SameNoCase(k, key)) {
      return std::wstring(v);
    }
  }
  return std::nullopt;
}

std::wstring SetIniValue(std::wstring_view text, std::wstring_view section, std::wstring_view key,
                         std::wstring_view value) {
  const std::wstring entry = std::wstring(key) + L"=" + std::wstring(value);
  std::vector<std::wstring> out;
  bool inside = false, done = false;
  std::size_t section_end = std::wstring::npos;  // where the section's last line is
  for (const std::wstring_view raw : Lines(text)) {
    std::wstring_view line = raw;
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    std::wstring_view name, k, v;
    if (SectionOf(line, name)) {
      // Once the key is written no later section counts, so only the first match is replaced.
      inside = !done && SameNoCase(name, section);
      if (inside) section_end = out.size();
    } else if (inside && !done && KeyOf(line, k, v) && SameNoCase(k, key)) {
      out.emplace_back(entry);
      done = true;
      continue;
    } else if (inside && !Trim(line).empty()) {
      // Blank lines do not move the mark, so a new key lands before the gap that separates two
      // sections. With a header at index 1, a key at 2 and a blank line at 3, the entry is
      // inserted at 3.
      section_end = out.size();
    }
    out.emplace_back(line);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  // Dropping trailing empty lines leaves section_end valid, because it points at a header or a
  // line that is not blank.
  if (!done) {
    if (section_end != std::wstring::npos) {
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(section_end + 1), entry);
    } else {
      out.push_back(L"[" + std::wstring(section) + L"]");
      out.push_back(entry);
    }
  }
  std::wstring joined;
  // Each line ends in CRLF here, whatever it ended in before.
  for (const std::wstring& line : out) joined += line + L"\r\n";
  return joined;
}

std::wstring IniBytesToText(std::string_view bytes, bool* utf16) {
  const bool wide = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                    static_cast<unsigned char>(bytes[1]) == 0xFE;
  if (utf16) *utf16 = wide;
  std::wstring text;
  if (wide) {
    // Starts behind the byte-order mark; a single byte left over at the end is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
  } else {
    // Without the unsigned step, bytes from 0x80 up could turn negative and become characters that
    // IniTextToBytes writes as '?'.
    for (const char c : bytes) text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  }
  return text;
}

std::string IniTextToBytes(std::wstring_view text, bool utf16) {
  std::string bytes;
  if (utf16) {
    bytes = "\xFF\xFE";
    for (const wchar_t c : text) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
  } else {
    for (const wchar_t c : text) bytes.push_back(static_cast<char>(c <= 0xFF ? c : L'?'));
  }
  return bytes;
}

std::string NextCounterValue(std::string_view stored) {
  std::int64_t value = 0;
  // from_chars stops at the first non-digit and accepts no leading blank: "12abc" reads as 12 and
  // gives "13", " 7" gives "1". Too large a number sets ec and restarts the count. The maximum is
  // refused before the addition, which would overflow.
  const auto [end, ec] = std::from_chars(stored.data(), stored.data() + stored.size(), value);
  if (ec != std::errc() || end == stored.data() || value < 0 || value == std::numeric_limits<std::int64_t>::max()) {
    return "1";
  }
  return std::to_string(value + 1);
}

}  // namespace telemetry
