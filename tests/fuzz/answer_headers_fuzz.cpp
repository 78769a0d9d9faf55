// The header lines of the downloader's answers (the file-information request
// and a slice's), line by line as libcurl hands them over: a length is never
// below -1, a status is a three-digit code or 0, values keep no line end, and
// a line's end ("\r\n" or "\n") never changes what is read.
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "varlo/answer_headers.h"

namespace {

std::vector<std::string> Lines(std::string_view text, bool crlf) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto at = text.find('\n');
    std::string line(text.substr(0, at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line + (crlf ? "\r\n" : "\n"));
    text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  }
  return lines;
}

bool NoLineEnd(const std::string& value) {
  return value.empty() || (value.back() != '\r' && value.back() != '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  varlo::FileInfo info[2];
  varlo::SliceHeaders slice[2];
  for (int crlf = 0; crlf < 2; ++crlf) {
    for (const std::string& line : Lines(text, crlf)) {
      varlo::ReadInfoHeader(line, info[crlf]);
      varlo::ReadSliceHeader(line, slice[crlf]);
    }
  }
  FUZZ_CHECK(info[0].content_length >= -1);
  FUZZ_CHECK(info[0].content_length == info[1].content_length);
  FUZZ_CHECK(info[0].accepts_ranges == info[1].accepts_ranges);
  FUZZ_CHECK(info[0].content_md5 == info[1].content_md5 && info[0].etag == info[1].etag);
  FUZZ_CHECK(NoLineEnd(info[0].content_md5) && NoLineEnd(info[0].etag) && NoLineEnd(info[0].last_modified));
  const long status = slice[0].answer.status;
  FUZZ_CHECK(status == 0 || (status >= 100 && status <= 999));
  FUZZ_CHECK(status == slice[1].answer.status);
  FUZZ_CHECK(slice[0].answer.content_range == slice[1].answer.content_range);
  FUZZ_CHECK(slice[0].etag == slice[1].etag && slice[0].last_modified == slice[1].last_modified);
  FUZZ_CHECK(NoLineEnd(slice[0].answer.content_range) && NoLineEnd(slice[0].etag));
  const std::string& range = slice[0].answer.content_range;
  FUZZ_CHECK(range.empty() || (range[0] != ' ' && range[0] != '\t'));
  return 0;
}
