#include "varlo/slice_pick.h"

#include "varlo/slice.h"

namespace varlo {

SlicePick PickSlice(const std::vector<SliceState>& slices, std::int32_t retry_times, std::int64_t file_size) {
  const int n = static_cast<int>(slices.size());
  for (int i = 0; i < n; ++i) {
    if (slices[i].status == kSliceIdle) return {SlicePick::kStart, i};
  }
  for (int i = 0; i < n; ++i) {
    if (slices[i].status == kSliceFailed) {
      if (slices[i].failures >= retry_times) return {};
      return slices[i].backing_off ? SlicePick{SlicePick::kWait, -1} : SlicePick{SlicePick::kRetry, i};
    }
  }
  for (const SliceState& s : slices) {
    if (s.status == kSliceTransferring) return {};
  }
  for (int i = 0; i < n; ++i) {
    if (slices[i].status != kSliceFinishedUnknownEnd) continue;
    bool others_complete = true;
    for (int j = 0; j < n; ++j) others_complete &= j == i || slices[j].status == kSliceComplete;
    if (file_size < 0 || others_complete) return {SlicePick::kMarkComplete, i};
    return {SlicePick::kRetry, i};
  }
  return {};
}

std::chrono::milliseconds SliceRetryDelay(std::int32_t failures) {
  if (failures < 1) return std::chrono::milliseconds(0);
  const int doublings = failures - 1 < 4 ? failures - 1 : 4;
  const std::chrono::milliseconds delay(100 << doublings);
  return delay < std::chrono::milliseconds(1000) ? delay : std::chrono::milliseconds(1000);
}

}  // namespace varlo
