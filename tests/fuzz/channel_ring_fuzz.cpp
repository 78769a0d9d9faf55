// The channel's ring in shared memory, which any process with the name can
// write: the input is laid over the header and the first slots, then the rest
// of it drives pushes and pops. Whatever the memory holds, a pop never
// returns more than a slot carries and never reads outside the mapping.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "ipc/channel_ring.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::vector<char> memory(ipc::kRingBytes);
  // Each run starts from a fresh ring: header and every slot's length word.
  std::memset(memory.data(), 0, ipc::kRingHeaderSize);
  for (std::uint32_t s = 0; s < ipc::kRingSlots; ++s) {
    std::memset(memory.data() + ipc::kRingHeaderSize + std::size_t{s} * ipc::kRingSlotSize, 0, 4);
  }
  ipc::RingReset(memory.data(), memory.size());
  // The first byte says how much of the input is memory; the rest are operations.
  if (size == 0) return 0;
  const std::size_t overlay = std::min<std::size_t>(size - 1, 1 + data[0] * 4u);
  // Spread the overlay over the header and the length words of the slots.
  for (std::size_t i = 0; i < overlay; ++i) {
    const std::size_t at = i < ipc::kRingHeaderSize
                               ? i
                               : ipc::kRingHeaderSize + ((i - ipc::kRingHeaderSize) / 4) * ipc::kRingSlotSize +
                                     (i - ipc::kRingHeaderSize) % 4;
    if (at < memory.size()) memory[at] = static_cast<char>(data[1 + i]);
  }
  const bool valid = ipc::RingValid(memory.data(), memory.size());
  std::string out;
  for (std::size_t i = 1 + overlay; i < size; ++i) {
    if (data[i] & 1) {
      const auto r = ipc::RingPush(memory.data(), memory.size(), std::string(data[i] * 97u, 'm'));
      if (!valid) FUZZ_CHECK(r != ipc::RingResult::kOk || ipc::RingValid(memory.data(), memory.size()));
    } else if (ipc::RingPop(memory.data(), memory.size(), out) == ipc::RingResult::kOk) {
      FUZZ_CHECK(out.size() <= ipc::kRingMaxMessage);
    }
  }
  // A mapping smaller than a ring is refused, not read past.
  FUZZ_CHECK(!ipc::RingValid(memory.data(), ipc::kRingHeaderSize - 1));
  FUZZ_CHECK(ipc::RingPop(memory.data(), ipc::kRingHeaderSize - 1, out) != ipc::RingResult::kOk);
  return 0;
}
