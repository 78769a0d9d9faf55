#include "varlo/slice_answer.h"

#include <gtest/gtest.h>

namespace {

using varlo::SliceAnswer;

struct Case {
  const char* what;
  varlo::SliceRequest request;
  varlo::AnswerHeaders answer;
  SliceAnswer expected;
};

TEST(SliceAnswer, Table) {
  const varlo::SliceRequest middle{true, 1000, 1999, "\"v1\""};
  const varlo::SliceRequest open_end{true, 500, -1, ""};
  const varlo::SliceRequest whole{false, 0, 2999, ""};
  // The information request said 3000 bytes.
  const varlo::SliceRequest sized{true, 1000, 1999, "", 3000};
  const varlo::SliceRequest sized_open{true, 500, -1, "", 3000};
  const Case cases[] = {
      {"the range asked for", middle, {206, "bytes 1000-1999/3000", "\"v1\""}, SliceAnswer::kAccept},
      {"unknown total", middle, {206, "bytes 1000-1999/*", ""}, SliceAnswer::kAccept},
      {"shifted start", middle, {206, "bytes 1001-1999/3000", ""}, SliceAnswer::kWrongRange},
      {"longer range", middle, {206, "bytes 1000-2999/3000", ""}, SliceAnswer::kWrongRange},
      {"no Content-Range", middle, {206, "", ""}, SliceAnswer::kWrongRange},
      {"garbage Content-Range", middle, {206, "bytes x-1999/3000", ""}, SliceAnswer::kWrongRange},
      {"reversed Content-Range", middle, {206, "bytes 1999-1000/3000", ""}, SliceAnswer::kWrongRange},
      {"other unit", middle, {206, "items 1000-1999/3000", ""}, SliceAnswer::kWrongRange},
      {"error page with a body", middle, {503, "", ""}, SliceAnswer::kBadStatus},
      {"not found", whole, {404, "", ""}, SliceAnswer::kBadStatus},
      {"range not satisfiable", middle, {416, "bytes */3000", ""}, SliceAnswer::kBadStatus},
      {"redirect left over", middle, {302, "", ""}, SliceAnswer::kBadStatus},
      {"whole file, same validator", middle, {200, "", "\"v1\""}, SliceAnswer::kRangesIgnored},
      {"whole file, no validator", middle, {200, "", ""}, SliceAnswer::kRangesIgnored},
      {"whole file, new validator", middle, {200, "", "\"v2\""}, SliceAnswer::kFileChanged},
      {"whole file, nothing sent to compare", open_end, {200, "", "\"v2\""}, SliceAnswer::kRangesIgnored},
      {"open end from its start", open_end, {206, "bytes 500-2999/3000", ""}, SliceAnswer::kAccept},
      {"open end from elsewhere", open_end, {206, "bytes 0-2999/3000", ""}, SliceAnswer::kWrongRange},
      {"one slice, 200", whole, {200, "", ""}, SliceAnswer::kAccept},
      {"one slice, 206 of it", whole, {206, "bytes 0-2999/3000", ""}, SliceAnswer::kAccept},
      {"one slice, 206 of a part", whole, {206, "bytes 0-999/3000", ""}, SliceAnswer::kWrongRange},
      {"length as described", sized, {206, "bytes 1000-1999/3000", ""}, SliceAnswer::kAccept},
      {"range of a longer file", sized, {206, "bytes 1000-1999/3100", ""}, SliceAnswer::kFileChanged},
      {"range of a shorter file", sized, {206, "bytes 1000-1999/2500", ""}, SliceAnswer::kFileChanged},
      {"open end of a longer file", sized_open, {206, "bytes 500-3099/3100", ""}, SliceAnswer::kFileChanged},
      {"length not told", sized, {206, "bytes 1000-1999/*", ""}, SliceAnswer::kAccept},
      {"length before the range's end", sized, {206, "bytes 1000-1999/1500", ""}, SliceAnswer::kWrongRange},
      {"size unknown: any length", middle, {206, "bytes 1000-1999/9999", ""}, SliceAnswer::kAccept},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(varlo::JudgeSliceAnswer(c.request, c.answer), c.expected) << c.what;
  }
}

TEST(SliceAnswer, ValidatorPrefersAStrongEntityTag) {
  EXPECT_EQ(varlo::Validator("\"abc\"", "Mon, 14 Dec 2026 00:00:00 GMT"), "\"abc\"");
  EXPECT_EQ(varlo::Validator("W/\"abc\"", "Mon, 14 Dec 2026 00:00:00 GMT"), "Mon, 14 Dec 2026 00:00:00 GMT");
  EXPECT_EQ(varlo::Validator("", "Mon, 14 Dec 2026 00:00:00 GMT"), "Mon, 14 Dec 2026 00:00:00 GMT");
  EXPECT_EQ(varlo::Validator("W/\"abc\"", ""), "");
}

}  // namespace
