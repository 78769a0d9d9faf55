/*
 * Decides whether outside text may be used as a version, a folder name or a web address. These are
 * plain checks of the characters, without touching the disk, registry or network; they accept or
 * refuse and never repair the text.
 */
#include "base/path_rules.h"

#include <array>
#include <cctype>
#include <string>

namespace base {
namespace {

template <typename Char>
bool FourPart(std::basic_string_view<Char> text) {
  int parts = 0;
  std::size_t digits = 0;
  for (const Char c : text) {
    if (c >= '0' && c <= '9') {
      // Limits length, not value, so 9999999999 passes.
      if (++digits > 10) return false;
    } else if (c == '.') {
      // Refuses an empty number and a fourth dot.
      if (digits == 0 || ++parts > 3) return false;
      digits = 0;
    } else {
      return false;
    }
  }
  // The digit test refuses text ending in a dot, such as "5.3.0.".
  return parts == 3 && digits > 0;
}

// Blanks before the dot are trimmed as well, so "nul .txt" is caught.
bool IsReservedDeviceName(std::string_view name) {
  // The part before the first dot is what Windows compares ("nul.txt" is NUL).
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // The cast matters: toupper is undefined for negative char values, which UTF-8 bytes can be.
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 4> kPlain{"CON", "PRN", "AUX", "NUL"};
  for (std::string_view reserved : kPlain) {
    if (stem == reserved) return true;
  }
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
         stem[3] <= '9';
}

}  // namespace

bool IsFourPartVersion(std::string_view text) { return FourPart(text); }
bool IsFourPartVersion(std::wstring_view text) { return FourPart(text); }

bool IsSafeFolderName(std::string_view name) {
  // The size counts bytes, so a name in three-byte characters reaches the limit after 42 of them.
  // Testing for empty first makes back() valid below.
  if (name.empty() || name.size() > 128 || name.find("..") != std::string_view::npos) return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass, which lets UTF-8 names through.
    if (c < 0x20 || c == 0x7F) return false;
    if (std::string_view("/\\:<>\"|?*").find(ch) != std::string_view::npos) return false;
  }
  return !IsReservedDeviceName(name);
}

bool IsHttpsUrl(std::string_view url) {
  static constexpr std::string_view kScheme = "https://";
  // Requires at least one character after the scheme, so reading `first` stays in range.
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  const char first = url[kScheme.size()];
  return first != '/' && first != '\\' && first != '?' && first != '#' && first != ':' && first != '@' &&
         static_cast<unsigned char>(first) > 0x20;
}

}  // namespace base
