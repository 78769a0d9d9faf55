#include "varlo/slice_answer.h"

#include <cstdlib>
#include <optional>

namespace varlo {
namespace {

struct ContentRange {
  std::int64_t first = 0, last = 0;
  std::int64_t total = -1;  // -1: "*", not told
};

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"); nothing for any other form.
std::optional<ContentRange> ParseContentRange(std::string_view text) {
  constexpr std::string_view kUnit = "bytes ";
  if (text.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  text.remove_prefix(kUnit.size());
  const size_t dash = text.find('-');
  const size_t slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<std::int64_t> {
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    std::int64_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return n;
  };
  const auto first = number(text.substr(0, dash));
  const auto last = number(text.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  const std::string_view total_text = text.substr(slash + 1);
  std::int64_t total = -1;
  if (total_text != "*") {
    const auto told = number(total_text);
    if (!told || *told <= *last) return std::nullopt;
    total = *told;
  }
  return ContentRange{*first, *last, total};
}

}  // namespace

SliceAnswer JudgeSliceAnswer(const SliceRequest& request, const AnswerHeaders& answer) {
  if (answer.status == 206) {
    const auto range = ParseContentRange(answer.content_range);
    if (!range || range->first != request.from || (request.end >= 0 && range->last != request.end)) {
      return SliceAnswer::kWrongRange;
    }
    // The bytes asked for, but of a file of another length than the one the
    // information request described: the file changed (a server without
    // validators tells it no other way), and pieces of the two must never be
    // stitched together.
    if (request.file_size >= 0 && range->total >= 0 && range->total != request.file_size) {
      return SliceAnswer::kFileChanged;
    }
    return SliceAnswer::kAccept;
  }
  if (answer.status != 200) return SliceAnswer::kBadStatus;
  if (!request.partial) return SliceAnswer::kAccept;
  // A 200 to a request for part of the file carries the whole file: either
  // the server takes no ranges, or If-Range told it the file has changed.
  if (!request.validator.empty() && !answer.validator.empty() && answer.validator != request.validator) {
    return SliceAnswer::kFileChanged;
  }
  return SliceAnswer::kRangesIgnored;
}

std::string Validator(std::string_view etag, std::string_view last_modified) {
  // The prefix W/ marks a weak tag, which is passed over for the date.
  if (!etag.empty() && etag.substr(0, 2) != "W/") return std::string(etag);
  return std::string(last_modified);
}

std::string_view SliceAnswerName(SliceAnswer answer) {
  switch (answer) {
    case SliceAnswer::kAccept: return "accepted";
    case SliceAnswer::kBadStatus: return "unexpected status";
    case SliceAnswer::kWrongRange: return "another range";
    case SliceAnswer::kRangesIgnored: return "ranges ignored";
    case SliceAnswer::kFileChanged: return "file changed";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

}  // namespace varlo
