/*
 * Exercises the ring through its public calls on an ordinary heap buffer, with no second process
 * involved. The tests cover order and wrap-around, the exact size limit, and refusal of damaged
 * memory. The last one also writes raw words into the buffer, so it depends on the header's byte
 * layout.
 */
#include "ipc/channel_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class RingTest : public testing::Test {
 protected:
  void SetUp() override { ipc::RingReset(mem_.data(), mem_.size()); }
  std::vector<char> mem_ = std::vector<char>(ipc::kRingBytes);
};

TEST_F(RingTest, FifoUpToFullAndAroundTheEnd) {
  std::string out;
  // Sixteen pushes and sixteen pops bring the head back to where the round began, and the extra
  // push and pop at the end move it on by one. The rounds therefore start at heads 0, 1 and 2, and
  // the later two write across the end of the slots.
  for (int round = 0; round < 3; ++round) {
    for (std::uint32_t i = 0; i < ipc::kRingSlots; ++i) {
      ASSERT_EQ(ipc::RingPush(mem_.data(), mem_.size(), "m" + std::to_string(round * 100 + i)), ipc::RingResult::kOk);
    }
    EXPECT_EQ(ipc::RingPush(mem_.data(), mem_.size(), "extra"), ipc::RingResult::kFull);
    for (std::uint32_t i = 0; i < ipc::kRingSlots / 2; ++i) {
      ASSERT_EQ(ipc::RingPop(mem_.data(), mem_.size(), out), ipc::RingResult::kOk);
      EXPECT_EQ(out, "m" + std::to_string(round * 100 + i));
    }
    for (std::uint32_t i = ipc::kRingSlots / 2; i < ipc::kRingSlots; ++i) {
      ASSERT_EQ(ipc::RingPop(mem_.data(), mem_.size(), out), ipc::RingResult::kOk);
      EXPECT_EQ(out, "m" + std::to_string(round * 100 + i));
    }
    EXPECT_EQ(ipc::RingPop(mem_.data(), mem_.size(), out), ipc::RingResult::kEmpty);
    // Leave the head somewhere else for the next round.
    ASSERT_EQ(ipc::RingPush(mem_.data(), mem_.size(), "skip"), ipc::RingResult::kOk);
    ASSERT_EQ(ipc::RingPop(mem_.data(), mem_.size(), out), ipc::RingResult::kOk);
  }
}

TEST_F(RingTest, SizeLimitIsExactAndNeverTruncates) {
  std::string out;
  // The limit is 65536 - 4 = 65532 bytes, which fills a slot exactly; one byte more is refused.
  const std::string largest(ipc::kRingMaxMessage, 'x');
  EXPECT_EQ(ipc::RingPush(mem_.data(), mem_.size(), largest + "y"), ipc::RingResult::kTooLarge);
  ASSERT_EQ(ipc::RingPush(mem_.data(), mem_.size(), largest), ipc::RingResult::kOk);
  // The explicit length keeps the embedded zero byte, where a plain literal would end. Both
  // messages are queued before either is read, so a write that spilled backwards into the first
  // slot would show up.
  ASSERT_EQ(ipc::RingPush(mem_.data(), mem_.size(), std::string("a\0b", 3)), ipc::RingResult::kOk);
  ASSERT_EQ(ipc::RingPop(mem_.data(), mem_.size(), out), ipc::RingResult::kOk);
  EXPECT_EQ(out, largest);
  ASSERT_EQ(ipc::RingPop(mem_.data(), mem_.size(), out), ipc::RingResult::kOk);
  EXPECT_EQ(out, std::string("a\0b", 3));
}

// Another process can write anything into the shared memory: every bad
// header or length is caught before it is used.
TEST_F(RingTest, SpoiledMemoryIsReportedNotFollowed) {
  auto word = [&](size_t offset, std::uint32_t value) { std::memcpy(mem_.data() + offset, &value, 4); };
  std::string out;
  // Offsets follow the order of the 32-bit header fields, four bytes each, and must change with
  // that layout. Head 16 and count 17 are the first values out of range; a count of 16 is a legal
  // full ring.
  const struct {
    const char* what;
    size_t offset;
    std::uint32_t value;
  } cases[] = {
      {"magic", 0, 0}, {"version", 4, 2}, {"slot count", 8, 1000}, {"slot size", 12, 1},
      {"head", 16, ipc::kRingSlots}, {"count", 20, ipc::kRingSlots + 1},
  };
  for (const auto& c : cases) {
    ipc::RingReset(mem_.data(), mem_.size());
    ASSERT_EQ(ipc::RingPush(mem_.data(), mem_.size(), "x"), ipc::RingResult::kOk);
    word(c.offset, c.value);
    EXPECT_FALSE(ipc::RingValid(mem_.data(), mem_.size())) << c.what;
    EXPECT_EQ(ipc::RingPop(mem_.data(), mem_.size(), out), ipc::RingResult::kCorrupt) << c.what;
    EXPECT_EQ(ipc::RingPush(mem_.data(), mem_.size(), "y"), ipc::RingResult::kCorrupt) << c.what;
  }
  ipc::RingReset(mem_.data(), mem_.size());
  ASSERT_EQ(ipc::RingPush(mem_.data(), mem_.size(), "x"), ipc::RingResult::kOk);
  // The header stays valid in this case, so only the length check in RingPop can catch it.
  word(ipc::kRingHeaderSize, 0xFFFFFFF0u);  // the first slot's length
  EXPECT_EQ(ipc::RingPop(mem_.data(), mem_.size(), out), ipc::RingResult::kCorrupt);
  EXPECT_EQ(ipc::RingPop(mem_.data(), 100, out), ipc::RingResult::kCorrupt);  // memory too small
}

}  // namespace
