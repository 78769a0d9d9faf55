// Whether a slice may store the body of the answer it got. Decided once, at
// the answer's first body byte (or when it ends without one), from its status
// line and headers; a body that is not the bytes asked for is never written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varlo {

enum class SliceAnswer {
  kAccept,         // the bytes asked for
  kBadStatus,      // an error page or another status: its body is not the file
  kWrongRange,     // a 206 for another range than the one asked for
                   // (a 206 whose complete length is not the file's size is
                   // kFileChanged: its bytes are of another file)
  kRangesIgnored,  // the whole file (200) for a part of it, unchanged
  kFileChanged,    // the whole file (200) because If-Range no longer matched
};

struct SliceRequest {
  bool partial = false;     // asked for part of the file (Range), not all of it
  std::int64_t from = 0;    // first byte asked for
  std::int64_t end = -1;    // last byte asked for; -1: to the end of the file
  std::string validator;    // sent as If-Range; "" when none was sent
  std::int64_t file_size = -1;  // the size the information request gave; -1 unknown
};

struct AnswerHeaders {
  long status = 0;
  std::string content_range;  // the Content-Range value, "" when absent
  std::string validator;      // the answer's validator (see Validator)
};

SliceAnswer JudgeSliceAnswer(const SliceRequest& request, const AnswerHeaders& answer);

// The validator a server gives a file: its entity tag when that is strong
// (If-Range takes no weak one), else its Last-Modified date; "" when neither.
std::string Validator(std::string_view etag, std::string_view last_modified);

std::string_view SliceAnswerName(SliceAnswer answer);

}  // namespace varlo
