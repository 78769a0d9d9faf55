/*
 * Checks the text conversions with a shared table of UTF-8 inputs and their expected UTF-16. The
 * table drives the decoding test directly, and its well-formed rows serve again for the round
 * trips. Unpaired surrogates and the width of wchar_t have tests of their own.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
  // Also becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // A std::string rather than a pointer, so that a row can contain a NUL byte.
  std::string utf8;
  std::u16string utf16;
};

// Expected results follow the Unicode "maximal subpart" rule: one U+FFFD per
// ill-formed subpart, the byte that breaks a sequence starts the next one.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", u""},
    {"ascii", "Zentrova 1.0", u"Zentrova 1.0"},
    {"two_byte", "caf\xC3\xA9", u"caf\u00E9"},
    {"chinese", "\xE5\xAE\x89\xE8\xA3\x85", u"\u5B89\u88C5"},
    {"astral_pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"embedded_nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"lone_continuation", "a\x80z", u"a\uFFFDz"},
    {"overlong_nul", "\xC0\x80", u"\uFFFD\uFFFD"},
    {"overlong_three_byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
    {"utf8_encoded_surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"beyond_10ffff", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"invalid_lead_f5", "\xF5x", u"\uFFFDx"},
    {"truncated_at_end", "ok\xE5\xAE", u"ok\uFFFD"},
    {"truncated_before_ascii", "\xE5\xAE" "A", u"\uFFFD" "A"},
    {"truncated_four_byte", "\xF0\x9F\x98" "!", u"\uFFFD!"},
    {"ff_byte", "\xFF", u"\uFFFD"},
};

// Found by GoogleTest through overload look-up; failures then show the row's name instead of its
// raw members.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8ToUtf16Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16Test, DecodesWithReplacement) {
  EXPECT_EQ(base::Utf8ToUtf16(GetParam().utf8), GetParam().utf16);
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8ToUtf16Test, testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16ToUtf8, EncodesValidText) {
  EXPECT_EQ(base::Utf16ToUtf8(u"\u5B89\u88C5 \U0001F600 caf\u00E9"),
            "\xE5\xAE\x89\xE8\xA3\x85 \xF0\x9F\x98\x80 caf\xC3\xA9");
}

TEST(Utf16ToUtf8, ReplacesUnpairedSurrogates) {
  // The inputs are put together from single units because a string literal cannot spell an
  // unpaired surrogate. Each one must come out as EF BF BD, the UTF-8 form of U+FFFD.
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {std::u16string{u'a', char16_t(0xD83D)}, "a\xEF\xBF\xBD"},                       // high at end
      {std::u16string{char16_t(0xDE00), u'b'}, "\xEF\xBF\xBD" "b"},                      // lone low
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
      {std::u16string{char16_t(0xD83D), u'x'}, "\xEF\xBF\xBDx"},                         // high then BMP
  };
  for (const auto& c : cases) EXPECT_EQ(base::Utf16ToUtf8(c.in), c.out);
}

TEST(WideText, RoundTripsEveryValidCase) {
  for (const auto& c : kUtf8Cases) {
    // Replacement loses the original bytes, so rows that expect U+FFFD cannot come back unchanged.
    if (c.utf16.find(u'\uFFFD') != std::u16string::npos) continue;
    EXPECT_EQ(base::WideToUtf8(base::Utf8ToWide(c.utf8)), c.utf8) << c.name;
    EXPECT_EQ(base::Utf16ToUtf8(base::Utf8ToUtf16(c.utf8)), c.utf8) << c.name;
  }
}

TEST(WideText, WideMatchesPlatformEncoding) {
  const std::wstring wide = base::Utf8ToWide("\xF0\x9F\x98\x80");
  // A surrogate pair where wchar_t is 16 bits (Windows), one unit where it is 32.
  EXPECT_EQ(wide.size(), sizeof(wchar_t) == 2 ? 2u : 1u);
  EXPECT_EQ(base::WideToUtf8(wide), "\xF0\x9F\x98\x80");
  // An encoded surrogate is three ill-formed subparts, hence three replacements of three bytes
  // each, whatever the width of wchar_t.
  EXPECT_EQ(base::WideToUtf8(base::Utf8ToWide("\xED\xA0\x80")), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
