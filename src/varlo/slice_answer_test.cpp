#include "varlo/slice_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varlo/answer_headers.h"

namespace {

using varlo::SliceAnswer;

struct Case {
  // Printed when the row fails, since the rows share one assertion.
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
  const varlo::SliceRequest last_byte{true, 20971520, 20971520, "", 20971521};
  const varlo::SliceRequest first_byte{true, 0, 0, ""};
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
      {"one byte: the last of 20 MiB + 1", last_byte, {206, "bytes 20971520-20971520/20971521", ""},
       SliceAnswer::kAccept},
      {"length equal to the last byte", middle, {206, "bytes 1000-1999/1999", ""}, SliceAnswer::kWrongRange},
      {"first byte only, two given", first_byte, {206, "bytes 0-1/3000", ""}, SliceAnswer::kWrongRange},
      {"first byte only, the whole file as 206", first_byte, {206, "bytes 0-2999/3000", ""},
       SliceAnswer::kWrongRange},
      {"first byte only, as asked", first_byte, {206, "bytes 0-0/3000", ""}, SliceAnswer::kAccept},
      {"203: a proxy's copy", middle, {203, "bytes 1000-1999/3000", ""}, SliceAnswer::kBadStatus},
      {"204: no content", middle, {204, "", ""}, SliceAnswer::kBadStatus},
      {"19-digit total", middle, {206, "bytes 1000-1999/9223372036854775807", ""}, SliceAnswer::kWrongRange},
      {"19-digit end", open_end, {206, "bytes 500-9223372036854775807/*", ""}, SliceAnswer::kWrongRange},
      {"digits past any integer", middle, {206, "bytes 1000-1999/99999999999999999999999", ""},
       SliceAnswer::kWrongRange},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(varlo::JudgeSliceAnswer(c.request, c.answer), c.expected) << c.what;
  }
}

TEST(SliceAnswer, ValidatorPrefersAStrongEntityTag) {
  EXPECT_EQ(varlo::Validator("\"abc\"", "Mon, 14 Dec 2026 00:00:00 GMT"), "\"abc\"");
  // The weak tag loses to the date although it comes first.
  EXPECT_EQ(varlo::Validator("W/\"abc\"", "Mon, 14 Dec 2026 00:00:00 GMT"), "Mon, 14 Dec 2026 00:00:00 GMT");
  EXPECT_EQ(varlo::Validator("", "Mon, 14 Dec 2026 00:00:00 GMT"), "Mon, 14 Dec 2026 00:00:00 GMT");
  // A weak tag with no date leaves nothing to send in If-Range.
  EXPECT_EQ(varlo::Validator("W/\"abc\"", ""), "");
}

// The information request's headers, as libcurl hands them over: every
// response's lines in order, redirects first.
TEST(AnswerHeaders, FileInformation) {
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::int64_t length;
    bool ranges;
    std::string md5, etag;
  } cases[] = {
      {"plain", {"HTTP/1.1 200 OK\r\n", "Content-Length: 3000\r\n", "ETag: \"v1\"\r\n", "\r\n"}, 3000, true, "",
       "\"v1\""},
      {"names in any case", {"content-LENGTH: 12\r\n", "CONTENT-MD5: rL0Y20zC+Fzt72VPzMSk2A==\r\n"}, 12, true,
       "rL0Y20zC+Fzt72VPzMSk2A==", ""},
      {"largest 63-bit length", {"Content-Length: 9223372036854775807\r\n"}, 9223372036854775807LL, true, "", ""},
      {"length past 63 bits", {"Content-Length: 9223372036854775808\r\n"}, -1, true, "", ""},
      {"negative length", {"Content-Length: -5\r\n"}, -1, true, "", ""},
      {"length with a suffix", {"Content-Length: 12abc\r\n"}, -1, true, "", ""},
      {"length with trailing blanks", {"Content-Length: 12 \t\r\n"}, 12, true, "", ""},
      {"empty length", {"Content-Length: \r\n"}, -1, true, "", ""},
      {"no blank after the colon is no header", {"Content-Length:12\r\n"}, -1, true, "", ""},
      {"ranges refused in any case", {"Accept-Ranges: NONE\r\n"}, -1, false, "", ""},
      {"ranges in bytes", {"Accept-Ranges: bytes\r\n"}, -1, true, "", ""},
      {"the last response's length wins",
       {"HTTP/1.1 302 Found\r\n", "Content-Length: 154\r\n", "ETag: \"r\"\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
        "Content-Length: 3000\r\n", "ETag: \"v1\"\r\n"},
       3000, true, "", "\"v1\""},
      {"a line without its end", {"Content-Length: 77"}, 77, true, "", ""},
  };
  for (const auto& c : cases) {
    varlo::FileInfo info;
    for (const std::string& line : c.lines) varlo::ReadInfoHeader(line, info);
    EXPECT_EQ(info.content_length, c.length) << c.what;
    EXPECT_EQ(info.accepts_ranges, c.ranges) << c.what;
    EXPECT_EQ(info.content_md5, c.md5) << c.what;
    EXPECT_EQ(info.etag, c.etag) << c.what;
  }
}

TEST(AnswerHeaders, SliceAnswer) {
  const struct {
    const char* what;
    std::vector<std::string> lines;
    long status;
    std::string range, validator;
  } cases[] = {
      {"partial content",
       {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 0-9/10\r\n", "ETag: \"v1\"\r\n"}, 206,
       "bytes 0-9/10", "\"v1\""},
      {"HTTP/2 status line", {"HTTP/2 206\r\n", "content-range:bytes 0-9/10\r\n"}, 206, "bytes 0-9/10", ""},
      {"a redirect's headers do not count",
       {"HTTP/1.1 302 Found\r\n", "Content-Range: bytes 0-9/10\r\n", "ETag: \"r\"\r\n", "\r\n",
        "HTTP/1.1 200 OK\r\n", "Last-Modified: Mon, 14 Dec 2026 00:00:00 GMT\r\n"},
       200, "", "Mon, 14 Dec 2026 00:00:00 GMT"},
      {"interim 100 then the answer", {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 206 \r\n"}, 206, "", ""},
      {"four-digit status", {"HTTP/1.1 2060 Odd\r\n"}, 0, "", ""},
      {"two-digit status", {"HTTP/1.1 20\r\n"}, 0, "", ""},
      {"negative status", {"HTTP/1.1 -20 x\r\n"}, 0, "", ""},
      {"no status", {"HTTP/1.1\r\n"}, 0, "", ""},
      {"blanks and tabs before a value", {"HTTP/1.1 206\r\n", "Content-Range: \t bytes 5-9/10\r\n"}, 206,
       "bytes 5-9/10", ""},
      {"weak entity tag: the date is the validator",
       {"HTTP/1.1 200\r\n", "ETag: W/\"x\"\r\n", "Last-Modified: d\r\n"}, 200, "", "d"},
  };
  for (const auto& c : cases) {
    varlo::SliceHeaders headers;
    for (const std::string& line : c.lines) varlo::ReadSliceHeader(line, headers);
    EXPECT_EQ(headers.answer.status, c.status) << c.what;
    EXPECT_EQ(headers.answer.content_range, c.range) << c.what;
    EXPECT_EQ(varlo::Validator(headers.etag, headers.last_modified), c.validator) << c.what;
  }
}

}  // namespace
