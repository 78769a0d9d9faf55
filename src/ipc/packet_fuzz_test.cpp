// Mutated and random input for the packet reader, the filter and the ring:
// under the host build's sanitizers any out-of-bounds access or undefined
// behaviour fails the run. Deterministic (fixed seeds) so a failure repeats.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ipc/channel_ring.h"
#include "ipc/packet.h"

namespace {

TEST(PacketFuzz, MutatedWireTextNeverBreaksTheReader) {
  ipc::IpcPacket seed(10008, 40001, 10003, {{"content", "Zentrova://x"}, {"n", {1, 2.5, nullptr, true}}}, true);
  seed.response_channel = "a-b";
  const std::string wire = seed.Serialize();
  std::mt19937 random(12345);
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = wire;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % (text.size() + 1);
      switch (random() % 4) {
        case 0: if (at < text.size()) text[at] = static_cast<char>(random()); break;
        case 1: text.insert(at, 1, "{}[]\",:0\\\xff"[random() % 11]); break;
        case 2: if (at < text.size()) text.erase(at, 1 + random() % 8); break;
        default: text.resize(at); break;
      }
    }
    const auto p = ipc::IpcPacket::Parse(text);
    if (!p) continue;
    ++parsed;
    // Whatever is accepted reads back the same after writing it out.
    const auto again = ipc::IpcPacket::Parse(p->Serialize());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ToJson(), p->ToJson());
    (void)ipc::Filtered(*p, 40001, 77);
  }
  EXPECT_GT(parsed, 100);  // the mutations did exercise the accepting paths
}

TEST(PacketFuzz, RandomSharedMemoryNeverBreaksTheRing) {
  std::mt19937 random(54321);
  std::vector<char> memory(ipc::kRingBytes);
  std::string out;
  for (int i = 0; i < 2000; ++i) {
    ipc::RingReset(memory.data(), memory.size());
    // Scribble over the header and the first slots' lengths.
    for (int w = 0; w < 8; ++w) {
      const size_t at = random() % (ipc::kRingHeaderSize + 3 * ipc::kRingSlotSize);
      memory[at] = static_cast<char>(random());
    }
    for (int op = 0; op < 20; ++op) {
      if (random() % 2) {
        (void)ipc::RingPush(memory.data(), memory.size(), std::string(random() % 100, 'x'));
      } else if (ipc::RingPop(memory.data(), memory.size(), out) == ipc::RingResult::kOk) {
        EXPECT_LE(out.size(), ipc::kRingMaxMessage);
      }
    }
  }
}

}  // namespace
