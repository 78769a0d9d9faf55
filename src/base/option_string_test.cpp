/*
 * Pins the exact text of option strings and quoted values. Calling programs rely on key order,
 * quoting and the final blank, so a change in any of these should show up here.
 */
#include "base/option_string.h"

#include <gtest/gtest.h>

namespace {

TEST(OptionString, KeyOrderQuotingAndTrailingBlank) {
  // Given out of order on purpose: the map sorts "from" before "launch-proc-name".
  EXPECT_EQ(base::BuildOptionString(std::map<std::string, std::string>{{"launch-proc-name", "Zentrova.exe"},
                                                                       {"from", "2"}}),
            "--from \"2\" --launch-proc-name \"Zentrova.exe\" ");
  // An empty value still yields a quoted pair, so the option keeps its argument.
  EXPECT_EQ(base::BuildOptionString(std::map<std::wstring, std::wstring>{{L"silent", L""}, {L"from", L"1002"}}),
            L"--from \"1002\" --silent \"\" ");
  EXPECT_EQ(base::BuildOptionString(std::map<std::string, std::string>{}), "");
}

// What the receiving parser must give back is checked against the real
// CommandLineToArgvW under Wine (platform tests); here the exact texts.
TEST(OptionString, QuotesAndBackslashes) {
  // Both columns are raw strings, so the backslashes shown are the real ones: `two\\` ends in two
  // and is quoted with four.
  const struct {
    const char* value;
    const char* quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {R"(C:\Program Files\x)", R"("C:\Program Files\x")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(ends\)", R"("ends\\")"},
      {R"(two\\)", R"("two\\\\")"},
      {R"(Zentrova://app/x?a=1&b="q")", R"("Zentrova://app/x?a=1&b=\"q\"")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::QuoteArgument(std::string(c.value)), c.quoted) << c.value;
  }
}

}  // namespace
