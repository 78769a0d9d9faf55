/*
 * Covers the quiet readers, the exact texts of the throwing ones, and the range rules of NumberAs
 * for a signed and an unsigned type.
 */
#include "base/json_fields.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(JsonFields, ReadersWithoutExceptions) {
  const json j = json::parse(R"({"s":"text","b":true,"i":-7,"u":18446744073709551615,"f":2.5,"n":null})");
  EXPECT_EQ(base::StringIf(j, "s"), "text");
  EXPECT_EQ(base::StringIf(j, "i"), std::nullopt);  // mistyped: nothing
  EXPECT_EQ(base::StringIf(j, "missing"), std::nullopt);
  EXPECT_EQ(base::BoolIf(j, "b"), true);
  EXPECT_EQ(base::BoolIf(j, "i"), std::nullopt);
  EXPECT_EQ(base::IntegerIf(j, "i"), -7);
  EXPECT_EQ(base::IntegerIf(j, "f"), std::nullopt);  // a float is no integer here
  // A null member is found, unlike an absent one.
  EXPECT_EQ(base::FindMember(j, "n")->is_null(), true);
  EXPECT_EQ(base::FindMember(json::array({1}), "s"), nullptr);
}

TEST(JsonFields, ThrowingReaders) {
  const json j = json::parse(R"({"s":"text","i":5})");
  EXPECT_EQ(base::RequireString(j, "s"), "text");
  // Caught by hand so that the message can be compared; ADD_FAILURE reports the case where nothing
  // is thrown.
  try {
    base::RequireString(j, "i");
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "i: type must be string, but is number");
  }
  try {
    base::RequireMember(j, "x");
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "x: missing");
  }
}

TEST(JsonFields, NumbersTruncatedOrRefused) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> as_int32;
    std::optional<std::uint64_t> as_uint64;
  };
  // Each text is read as both types, and nullopt means that out_of_range is expected. 2147483648
  // is one above the largest int32, so it fits only the unsigned type; -7.9 is cut to -7, which
  // only the signed type can hold.
  const Case cases[] = {
      {"7", 7, 7u},
      {"7.9", 7, 7u},
      {"-7.9", -7, std::nullopt},
      {"-1", -1, std::nullopt},  // no wrapping to a huge unsigned number
      {"2147483648", std::nullopt, 2147483648u},
      {"-2147483649", std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, 18446744073709551615u},
      {"1e300", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The parser stores 7 as unsigned, -1 as signed and 7.9 as floating, so the table reaches each
    // branch of NumberAs.
    const json v = json::parse(c.json);
    if (c.as_int32) {
      EXPECT_EQ(base::NumberAs<std::int32_t>(v, "k"), *c.as_int32);
    } else {
      EXPECT_THROW(base::NumberAs<std::int32_t>(v, "k"), std::out_of_range);
    }
    if (c.as_uint64) {
      EXPECT_EQ(base::NumberAs<std::uint64_t>(v, "k"), *c.as_uint64);
    } else {
      EXPECT_THROW(base::NumberAs<std::uint64_t>(v, "k"), std::out_of_range);
    }
  }
  // This is a JSON string holding a digit, so it is refused for its type before any range is
  // looked at.
  EXPECT_THROW(base::NumberAs<std::int32_t>(json("7"), "k"), std::invalid_argument);
}

}  // namespace
