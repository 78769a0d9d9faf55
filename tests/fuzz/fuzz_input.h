// Small helpers shared by the fuzz targets: the input as text and as wide
// text, and a check that aborts (so the fuzzer records the input) when a
// property of a parser does not hold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Pairs of bytes as UTF-16 code units, as Windows hands us a command line or
// a file name; an odd last byte is dropped.
inline std::wstring Wide(const std::uint8_t* data, std::size_t size) {
  std::wstring out;
  out.reserve(size / 2);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    out.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  }
  return out;
}

// Splits the input at the first "\n--\n" (or not at all): targets that take
// two inputs (an answer and its key, an image and a block) read both from one.
inline std::pair<std::string_view, std::string_view> TwoParts(std::string_view text) {
  const auto at = text.find("\n--\n");
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 4)};
}

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) ::fuzz::Fail(#cond, __FILE__, __LINE__); \
  } while (0)
