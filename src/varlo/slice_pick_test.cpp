#include "varlo/slice_pick.h"

#include <gtest/gtest.h>

#include "varlo/slice.h"

namespace {

using varlo::SlicePick;

TEST(SlicePick, Table) {
  constexpr int I = varlo::kSliceIdle, T = varlo::kSliceTransferring, F = varlo::kSliceFailed,
                C = varlo::kSliceComplete, U = varlo::kSliceFinishedUnknownEnd;
  const struct {
    const char* what;
    std::vector<varlo::SliceState> slices;
    std::int64_t file_size;
    SlicePick::Action action;
    int slice;
  } cases[] = {
      {"nothing at all", {}, 100, SlicePick::kNothing, -1},
      {"first idle slice", {{C, 0}, {T, 0}, {I, 0}, {I, 0}}, 100, SlicePick::kStart, 2},
      {"idle before failed", {{F, 1}, {I, 0}}, 100, SlicePick::kStart, 1},
      {"failed slice retried", {{C, 0}, {F, 2}, {T, 0}}, 100, SlicePick::kRetry, 1},
      {"out of retries: nothing more starts", {{F, 3}, {F, 0}}, 100, SlicePick::kNothing, -1},
      {"one running, none to start", {{C, 0}, {T, 0}}, 100, SlicePick::kNothing, -1},
      {"all complete", {{C, 0}, {C, 0}}, 100, SlicePick::kNothing, -1},
      {"unknown end is the last one", {{C, 0}, {U, 0}}, 100, SlicePick::kMarkComplete, 1},
      {"unknown end of an unknown size", {{U, 0}}, -1, SlicePick::kMarkComplete, 0},
      {"unknown end with a gap behind it", {{U, 0}, {C, 0}, {T, 0}}, 100, SlicePick::kNothing, -1},
      {"unknown end but another slice is short", {{U, 0}, {C, 0}, {U, 0}}, 100, SlicePick::kRetry, 0},
      {"unknown end while running waits", {{U, 0}, {T, 0}}, -1, SlicePick::kNothing, -1},
      {"failed slice backing off", {{C, 0}, {F, 1, true}}, 100, SlicePick::kWait, -1},
      {"idle before a backing-off one", {{F, 1, true}, {I, 0}}, 100, SlicePick::kStart, 1},
      {"out of retries while backing off", {{F, 3, true}}, 100, SlicePick::kNothing, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SlicePick pick = varlo::PickSlice(c.slices, 3, c.file_size);
    EXPECT_EQ(pick.action, c.action);
    EXPECT_EQ(pick.slice, c.slice);
  }
}

TEST(SlicePick, RetryDelayGrowsToOneSecond) {
  using std::chrono::milliseconds;
  const std::pair<std::int32_t, milliseconds> cases[] = {
      {0, milliseconds(0)},   {1, milliseconds(100)}, {2, milliseconds(200)},   {3, milliseconds(400)},
      {4, milliseconds(800)}, {5, milliseconds(1000)}, {60, milliseconds(1000)}, {-1, milliseconds(0)}};
  for (const auto& [failures, delay] : cases) EXPECT_EQ(varlo::SliceRetryDelay(failures), delay) << failures;
}

}  // namespace
