/*
 * Checks that ParseJson refuses text nested deeper than the default limit of 64 and otherwise
 * agrees with the plain nlohmann parser. Refusal is tested in both error modes: a discarded value
 * without exceptions, a parse_error with them.
 */
#include "base/json_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Nested(2, '[', ']') gives "[[]]", so `depth` is the number of arrays open at once.
std::string Nested(int depth, char open, char close) { return std::string(depth, open) + std::string(depth, close); }

TEST(ParseJson, NestingUpToTheLimitAndBeyond) {
  // The rows at 64 and 65 pin the limit; wrapping 64 arrays in one more also makes 65.
  const struct {
    std::string text;
    bool parses;
  } cases[] = {
      {R"({"a":[1,{"b":2}],"c":"x"})", true},
      {Nested(64, '[', ']'), true},
      {Nested(65, '[', ']'), false},
      {"[" + Nested(64, '[', ']') + ",1]", false},
      {Nested(20000, '[', ']'), false},
      {R"({"report_info":)" + std::string(15000, '[') + std::string(15000, ']') + "}", false},
      {"{\"a\":" + std::string(100000, '[') , false},  // deep and unterminated
  };
  for (const auto& c : cases) {
    // Only the first 40 characters are traced, as some rows hold 100,000 brackets.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(!base::ParseJson(c.text, false).is_discarded(), c.parses);
    if (c.parses) {
      EXPECT_NO_THROW(base::ParseJson(c.text));
    } else {
      EXPECT_THROW(base::ParseJson(c.text), nlohmann::json::parse_error);
    }
  }
  // Deep objects count the same as deep arrays.
  std::string objects;
  // 70 objects, all closed, so depth alone can make this text fail.
  for (int i = 0; i < 70; ++i) objects += "{\"k\":";
  objects += "1" + std::string(70, '}');
  EXPECT_TRUE(base::ParseJson(objects, false).is_discarded());
}

TEST(ParseJson, ValuesAreThoseOfThePlainParser) {
  const std::string text = R"({"b":[1,2.5,"three",null,true],"a":{"x":-4}})";
  EXPECT_EQ(base::ParseJson(text), nlohmann::json::parse(text));
  EXPECT_TRUE(base::ParseJson("{not json", false).is_discarded());
  EXPECT_THROW(base::ParseJson("{not json"), nlohmann::json::parse_error);
}

}  // namespace
