// A server's answer to one slice request (status, Content-Range, validators):
// never accepted for bytes other than the ones asked for. Input: the request
// (first bytes) and the answer's header values, "\n"-separated.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "varlo/slice_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 13) return 0;
  varlo::SliceRequest request;
  request.partial = data[0] & 1;
  std::int32_t from = 0, length = 0, status = 0;
  std::memcpy(&from, data + 1, 4);
  std::memcpy(&length, data + 5, 4);
  std::memcpy(&status, data + 9, 4);
  request.from = from < 0 ? -static_cast<std::int64_t>(from) : from;
  request.end = length < 0 ? -1 : request.from + length;
  std::vector<std::string> parts;
  std::string_view rest = fuzz::Text(data + 13, size - 13);
  for (int i = 0; i < 4; ++i) {
    const auto at = rest.find('\n');
    parts.emplace_back(rest.substr(0, at));
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  }
  request.validator = parts[0];
  varlo::AnswerHeaders answer;
  answer.status = status % 1000;
  answer.content_range = parts[1];
  answer.validator = varlo::Validator(parts[2], parts[3]);
  const auto verdict = varlo::JudgeSliceAnswer(request, answer);
  FUZZ_CHECK(!varlo::SliceAnswerName(verdict).empty());
  if (verdict == varlo::SliceAnswer::kAccept && request.partial && request.from > 0) {
    // A part from the middle is only taken from a 206 that names its first byte.
    FUZZ_CHECK(answer.status == 206);
    FUZZ_CHECK(answer.content_range.find(std::to_string(request.from)) != std::string::npos);
  }
  return 0;
}
