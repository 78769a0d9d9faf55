/*
 * Converts text in two steps: a decoder turns the input into code points, and a lambda passes each
 * to an encoder that appends to the output. The decoders replace whatever is ill-formed, so the
 * encoders receive only valid scalar values and check nothing. The wide functions choose UTF-16 or
 * UTF-32 by the size of wchar_t.
 */
#include "base/text.h"

#include <cstdint>

namespace base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool InRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Calls emit(code_point) for every scalar value of `s`; see the header for how
// ill-formed input is replaced.
template <typename Emit>
void DecodeUtf8(std::string_view s, Emit emit) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      emit(b0);
      ++i;
      continue;
    }
    // Lead byte: number of continuation bytes and the allowed range of the first
    // one, which rules out overlong forms, surrogates and values past U+10FFFF.
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    // C0 and C1 are left out: they could only begin overlong forms of ASCII. As an example of the
    // general path, E2 82 AC starts with cp = 2, becomes 0x82 after the second byte and 0x20AC
    // after the third.
    if (InRange(b0, 0xC2, 0xDF)) {
      need = 1, cp = b0 & 0x1F;
    } else if (b0 == 0xE0) {
      // E0 80..9F would encode values below 0x800, which fit in two bytes.
      need = 2, cp = b0 & 0x0F, lo = 0xA0;
    } else if (b0 == 0xED) {
      // ED A0 80 would give 0xD800, the first surrogate.
      need = 2, cp = b0 & 0x0F, hi = 0x9F;
    } else if (InRange(b0, 0xE1, 0xEF)) {
      need = 2, cp = b0 & 0x0F;
    } else if (b0 == 0xF0) {
      // A second byte below 0x90 would give a value below 0x10000, which fits in three bytes.
      need = 3, cp = b0 & 0x07, lo = 0x90;
    } else if (InRange(b0, 0xF1, 0xF3)) {
      need = 3, cp = b0 & 0x07;
    } else if (b0 == 0xF4) {
      // F4 8F BF BF is U+10FFFF, the last code point.
      need = 3, cp = b0 & 0x07, hi = 0x8F;
    } else {
      // A stray continuation byte, or a byte that can never lead, is replaced on its own.
      emit(kReplacement);
      ++i;
      continue;
    }
    // The lead byte is consumed before the rest is checked, so the loop advances even when the
    // sequence breaks off at once.
    ++i;
    bool ok = true;
    for (int k = 0; k < need; ++k) {
      // E2 82 41 gives one U+FFFD for the first two bytes and then the letter A; input that ends
      // mid-sequence also gives one.
      if (i >= n || !InRange(static_cast<unsigned char>(s[i]), lo, hi)) {
        ok = false;  // the offending byte starts the next sequence
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
      ++i;
      // Only the first continuation byte has a narrowed range.
      lo = 0x80, hi = 0xBF;
    }
    emit(ok ? cp : kReplacement);
  }
}

template <typename Unit, typename Emit>
void DecodeUtf16(std::basic_string_view<Unit> s, Emit emit) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char32_t u = static_cast<std::uint16_t>(s[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
      const char32_t v = static_cast<std::uint16_t>(s[i + 1]);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        emit(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate without its partner is replaced alone; the unit after it is decoded by itself,
    // so D800 0041 gives U+FFFD and A.
    emit(u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
  }
}

template <typename Unit, typename Emit>
void DecodeUtf32(std::basic_string_view<Unit> s, Emit emit) {
  for (Unit unit : s) {
    // Where wchar_t is signed, a negative unit becomes a huge number here and is caught by the
    // upper limit.
    const auto u = static_cast<std::uint32_t>(unit);
    emit(u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : char32_t{u});
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

template <typename Str>
void AppendUtf16(Str& out, char32_t cp) {
  using Unit = typename Str::value_type;
  if (cp < 0x10000) {
    out += static_cast<Unit>(cp);
  } else {
    // The inverse of the decoder's sum: 0x1F600 leaves 0xF600, whose upper bits 0x3D and lower ten
    // bits 0x200 give D83D DE00.
    cp -= 0x10000;
    out += static_cast<Unit>(0xD800 + (cp >> 10));
    out += static_cast<Unit>(0xDC00 + (cp & 0x3FF));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: a sequence never yields more UTF-16 units than it has bytes (four bytes
  // give two units).
  out.reserve(utf8.size());
  DecodeUtf8(utf8, [&](char32_t cp) { AppendUtf16(out, cp); });
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  // Only a starting size: one unit can need three bytes, and the string then grows.
  out.reserve(utf16.size());
  DecodeUtf16(utf16, [&](char32_t cp) { AppendUtf8(out, cp); });
  return out;
}

std::wstring Utf8ToWide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  if constexpr (sizeof(wchar_t) == 2) {
    DecodeUtf8(utf8, [&](char32_t cp) { AppendUtf16(out, cp); });
  } else {
    DecodeUtf8(utf8, [&](char32_t cp) { out += static_cast<wchar_t>(cp); });
  }
  return out;
}

std::string WideToUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  if constexpr (sizeof(wchar_t) == 2) {
    DecodeUtf16(wide, [&](char32_t cp) { AppendUtf8(out, cp); });
  } else {
    DecodeUtf32(wide, [&](char32_t cp) { AppendUtf8(out, cp); });
  }
  return out;
}

base::fs::path PathFromUtf8(std::string_view utf8) {
#ifdef _WIN32
  return base::fs::path(Utf8ToWide(utf8));
#else
  return base::fs::path(std::string(utf8));
#endif
}

std::string PathToUtf8(const base::fs::path& path) {
#ifdef _WIN32
  return WideToUtf8(path.native());
#else
  return path.native();
#endif
}

}  // namespace base
