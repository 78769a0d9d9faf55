/*
 * Checks ParseUrlQuery in three ways: fixed examples, random comparison with std::regex, and very
 * long input. The regular expressions serve as the reference only on short strings, where their
 * recursion stays shallow.
 */
#include "config/url_query.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace {

using Params = std::map<std::string, std::string>;

TEST(ParseUrlQuery, Cases) {
  // In "a?b?c=d" the base runs to the last '?', and the run "b" gives no parameter for lack of a
  // '='. "?x=1" has an empty base because the group needs at least one character.
  const struct {
    std::string url, base;
    Params params;
  } cases[] = {
      {"Zentrova://open?rid=7&app=x", "Zentrova://open", {{"rid", "7"}, {"app", "x"}}},
      {"Zentrova://open?rid=1&rid=2", "Zentrova://open", {{"rid", "2"}}},
      {"Zentrova://open?rid=&x=1", "Zentrova://open", {{"x", "1"}}},
      {"Zentrova://open?a=b=c", "Zentrova://open", {{"a=b", "c"}}},
      {"a?b?c=d", "a?b", {{"c", "d"}}},
      {"no-query", "", {}},
      {"?x=1", "", {{"x", "1"}}},
      {"k=v", "", {{"k", "v"}}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    const auto q = config::ParseUrlQuery(c.url);
    EXPECT_EQ(q.base, c.base) << c.url;
    EXPECT_EQ(q.params, c.params) << c.url;
  }
}

// The scan must agree with the two regular expressions it stands for.
TEST(ParseUrlQuery, AgreesWithTheRegularExpressions) {
  const std::regex base_re(R"((.+)\?)");
  const std::regex param_re(R"(([^?&]+)=([^?&]+))");
  // The fixed seed makes a failing string come up again on every run.
  std::mt19937 rng(12345);
  // Few characters make separators frequent; the newline is there because '.' does not match it,
  // which exercises the line rule for the base.
  const std::string alphabet = "ab=?&\n";
  for (int n = 0; n < 3000; ++n) {
    std::string s;
    for (int len = rng() % 12; len > 0; --len) s += alphabet[rng() % alphabet.size()];
    config::UrlQuery expected;
    std::smatch m;
    if (std::regex_search(s, m, base_re)) expected.base = m[1];
    // Each search resumes where the last match ended; a match has at least three characters, so
    // the loop advances.
    for (auto it = s.cbegin(); std::regex_search(it, s.cend(), m, param_re); it = m[0].second) {
      expected.params[m[1]] = m[2];
    }
    const auto got = config::ParseUrlQuery(s);
    ASSERT_EQ(got.base, expected.base) << testing::PrintToString(s);
    ASSERT_EQ(got.params, expected.params) << testing::PrintToString(s);
  }
}

TEST(ParseUrlQuery, LongInputDoesNotExhaustTheStack) {
  const std::string s = "Zentrova://" + std::string(1 << 20, 'a') + "?rid=" + std::string(1 << 20, 'b');
  const auto q = config::ParseUrlQuery(s);
  EXPECT_EQ(q.base.size(), 11u + (1u << 20));
  EXPECT_EQ(q.params.at("rid").size(), 1u << 20);
}

}  // namespace
