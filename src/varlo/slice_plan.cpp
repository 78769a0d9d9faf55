#include "varlo/slice_plan.h"

#include <algorithm>

namespace varlo {

std::vector<SliceRange> CutSlices(std::int64_t file_size, bool accepts_ranges, std::int32_t slice_policy,
                                  std::int64_t slice_policy_value) {
  if (file_size < 0 || !accepts_ranges) return {{0, 0, -1}};

  std::int64_t slice_size = 0;
  std::int64_t count = 0;  // policy 2: the slice with this number ends at the last byte
  switch (slice_policy) {
    case 0:
      slice_size = file_size <= kSingleSliceLimit ? file_size : kDefaultSliceSize;
      break;
    case 1:
      slice_size = slice_policy_value;
      break;
    case 2:
      if (slice_policy_value < 1) return {};
      count = slice_policy_value;
      slice_size = file_size / count;
      break;
    default:
      return {};
  }
  if (slice_size <= 0) {
    // More slices asked for than the file has bytes: one slice still has to
    // carry them, or the download could never complete.
    if (count > 0 && file_size > 0) return {{1, 0, file_size - 1}};
    return {};
  }

  std::vector<SliceRange> slices;
  std::int64_t begin = 0;
  for (std::int32_t index = 1; begin < file_size; ++index) {
    std::int64_t end = std::min(begin + slice_size, file_size) - 1;
    if (count > 0 && index == count) end = file_size - 1;
    slices.push_back({index, begin, end});
    begin = end + 1;
  }
  return slices;
}

}  // namespace varlo
