#include "varlo/slice_plan.h"

#include <gtest/gtest.h>

namespace {

using varlo::SliceRange;
using Slices = std::vector<SliceRange>;

TEST(CutSlices, Policies) {
  const std::int64_t MiB = 1 << 20;
  const struct {
    const char* name;
    std::int64_t size;
    bool ranges;
    std::int32_t policy;
    std::int64_t value;
    Slices slices;
  } cases[] = {
      {"unknown size", -1, true, 0, 0, {{0, 0, -1}}},
      {"ranges refused", 5000, false, 0, 0, {{0, 0, -1}}},
      {"exactly 15 MiB is one slice", 15 * MiB, true, 0, 0, {{1, 0, 15 * MiB - 1}}},
      {"one byte more gives 10 MiB + the rest", 15 * MiB + 1, true, 0, 0,
       {{1, 0, 10 * MiB - 1}, {2, 10 * MiB, 15 * MiB}}},
      {"small file", 1, true, 0, 0, {{1, 0, 0}}},
      // An empty file needs no request: the job writes it at once.
      {"empty file", 0, true, 0, 0, {}},
      {"empty file, fixed size", 0, true, 1, 4, {}},
      {"empty file, by count", 0, true, 2, 3, {}},
      {"fixed size", 10, true, 1, 4, {{1, 0, 3}, {2, 4, 7}, {3, 8, 9}}},
      {"fixed size dividing evenly", 8, true, 1, 4, {{1, 0, 3}, {2, 4, 7}}},
      {"count: the last slice takes the rest", 10, true, 2, 3, {{1, 0, 2}, {2, 3, 5}, {3, 6, 9}}},
      {"count larger than the file", 2, true, 2, 5, {{1, 0, 1}}},
      {"count below one", 10, true, 2, 0, {}},
      {"unknown policy", 10, true, 9, 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(varlo::CutSlices(c.size, c.ranges, c.policy, c.value), c.slices) << c.name;
  }
}

TEST(CutSlices, SlicesTileTheFile) {
  // The sizes reach the uneven cuts: 10485761 bytes in 7 slices gives 1497965 each, and the last
  // takes the 6 left over. A 1-byte file cut in 7 falls back to a single slice.
  for (std::int64_t size : {1LL, 7LL, 10485760LL, 10485761LL, 104857601LL}) {
    for (auto [policy, value] : {std::pair{0, 0LL}, {1, 3000000LL}, {2, 7LL}}) {
      const auto slices = varlo::CutSlices(size, true, policy, value);
      ASSERT_FALSE(slices.empty());
      // next is the first byte not covered yet. Each slice must start there, and since end is
      // inclusive the following one starts at end + 1.
      std::int64_t next = 0;
      for (size_t i = 0; i < slices.size(); ++i) {
        EXPECT_EQ(slices[i].index, static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(slices[i].begin, next);
        EXPECT_GE(slices[i].end, slices[i].begin);
        next = slices[i].end + 1;
      }
      // Equality shows that the last slice stops exactly at the file's last byte.
      EXPECT_EQ(next, size) << size << " policy " << policy;
    }
  }
}

}  // namespace
