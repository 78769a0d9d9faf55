// Cutting a file into slices (byte ranges fetched in parallel).
//
// With a known size and a server that accepts ranges, slice_policy decides:
//   0  one slice up to 15 MiB, else 10 MiB slices
//   1  slices of slice_policy_value bytes
//   2  slice_policy_value slices (size / count each; the last runs to the end;
//      a count below 1 gives no slices)
//   other values give no slices.
// Otherwise one slice numbered 0 from byte 0 with end -1 (to the end). Slices
// cut by size are numbered from 1; `end` is inclusive. Pure.
#pragma once

#include <cstdint>
#include <vector>

namespace varlo {

inline constexpr std::int64_t kSingleSliceLimit = 15728640;  // 15 MiB
inline constexpr std::int64_t kDefaultSliceSize = 10485760;  // 10 MiB

struct SliceRange {
  std::int32_t index;
  std::int64_t begin;
  std::int64_t end;  // inclusive; -1: to the end of a file of unknown size

  bool operator==(const SliceRange&) const = default;
};

std::vector<SliceRange> CutSlices(std::int64_t file_size, bool accepts_ranges, std::int32_t slice_policy,
                                  std::int64_t slice_policy_value);

}  // namespace varlo
