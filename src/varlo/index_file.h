// The resume index of a download: the 29-byte magic
// "VARLO:EASY-FILE-DOWNLOAD(2.0)" followed by one compact JSON object whose
// members are written in byte order of their names:
//   content_md5, file_size, redirect_url, slices[{begin, capacity, end, index}],
//   target_tmp_file_path, update_time, url[, validator]
// "validator" (the entity tag or Last-Modified the server gave the file) is
// written only when the server gave one, so an index without it reads as
// before; a resume compares it with the server's current one.
// Pure encoding and decoding; the file I/O belongs to SliceManager.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varlo/result.h"

namespace varlo {

inline constexpr std::string_view kIndexMagic = "VARLO:EASY-FILE-DOWNLOAD(2.0)";

struct IndexedSlice {
  std::int64_t begin = 0;
  std::int64_t capacity = 0;  // bytes of the slice already in the temporary file
  std::int64_t end = -1;      // inclusive; -1: to the end of a file of unknown size
  std::int32_t index = 0;

  bool operator==(const IndexedSlice&) const = default;
};

struct IndexRecord {
  std::string content_md5;
  std::int64_t file_size = -1;
  std::string redirect_url;
  std::vector<IndexedSlice> slices;
  std::string target_tmp_file_path;
  std::int64_t update_time = 0;  // seconds since 1970-01-01 UTC
  std::string url;
  std::string validator;  // empty: the server gave none

  bool operator==(const IndexRecord&) const = default;
};

std::string EncodeIndex(const IndexRecord& record);

struct DecodedIndex {
  Result result = INVALID_INDEX_FORMAT;  // SUCCESSED or INVALID_INDEX_FORMAT
  IndexRecord record;
  std::string error;  // the parse or type error, for "Load exist slice exception: %s.\n"
};
DecodedIndex DecodeIndex(std::string_view bytes);

// "<target>.varlo" and "<folder>\<name>.efdindex" for a Windows target path.
std::string TempFilePath(const std::string& target);
std::string IndexFilePath(const std::string& target);

}  // namespace varlo
