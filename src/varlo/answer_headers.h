// The header lines of the downloader's two kinds of answers, one line at a
// time as libcurl hands them over (line end included, status lines too, the
// lines of every redirect and interim response in order). Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "varlo/slice_answer.h"

namespace varlo {

// What the file-information request learns. The lines of a redirect are read
// as well, so a value the last response repeats wins; one it leaves out keeps
// the earlier response's.
struct FileInfo {
  bool accepts_ranges = true;
  std::int64_t content_length = -1;  // -1: not given, or not a decimal number
  std::string content_md5;
  std::string redirect_url;
  std::string etag, last_modified;
};

// A line splits at its first ": "; the name compares without ASCII case, the
// value loses its line end. Content-Length is a decimal number of at most 63
// bits, else unknown (-1); Accept-Ranges "none" (any case) means one slice.
void ReadInfoHeader(std::string_view line, FileInfo& info);

// What one slice answer says: its status, Content-Range and validator parts.
struct SliceHeaders {
  AnswerHeaders answer;
  std::string etag, last_modified;
};

// A status line ("HTTP/...") starts a new response: nothing of the previous
// one counts. Its code is the three digits after the first blank (0 when they
// are not there). Other lines split at the first ':', the value without its
// leading blanks and line end.
void ReadSliceHeader(std::string_view line, SliceHeaders& headers);

}  // namespace varlo
