/*
 * Keeps a first-in, first-out queue of messages in a block of memory the caller supplies. Push and
 * pop follow one path: copy the header into a local, validate it, touch a single slot, then write
 * the whole header back. Because of that write-back, two overlapping calls on the same memory
 * would lose one update. RingReset must have laid down a header before the other calls accept the
 * memory.
 */
#include "ipc/channel_ring.h"

#include <cstring>

namespace ipc {
namespace {

constexpr std::uint32_t kMagic = 0x48435a5a;  // "ZZCH"
constexpr std::uint32_t kVersion = 1;

struct Header {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t slot_count;
  std::uint32_t slot_size;
  std::uint32_t head;   // slot of the oldest message
  std::uint32_t count;  // messages held
};
static_assert(sizeof(Header) <= kRingHeaderSize);

// One read of the shared header; valid means every field is in range.
bool Load(const void* memory, size_t size, Header& h) {
  if (!memory || size < kRingBytes) return false;
  std::memcpy(&h, memory, sizeof h);
  return h.magic == kMagic && h.version == kVersion && h.slot_count == kRingSlots && h.slot_size == kRingSlotSize &&
         h.head < kRingSlots && h.count <= kRingSlots;
}

void Store(void* memory, const Header& h) { std::memcpy(memory, &h, sizeof h); }

unsigned char* Slot(void* memory, std::uint32_t index) {
  return static_cast<unsigned char*>(memory) + kRingHeaderSize + size_t{index} * kRingSlotSize;
}

}  // namespace

void RingReset(void* memory, size_t size) {
  if (!memory || size < kRingBytes) return;
  // Slot contents stay as they were; a count of 0 is what makes them unreachable.
  const Header h{kMagic, kVersion, kRingSlots, kRingSlotSize, 0, 0};
  Store(memory, h);
}

bool RingValid(const void* memory, size_t size) {
  Header h;
  return Load(memory, size, h);
}

RingResult RingPush(void* memory, size_t size, std::string_view message) {
  Header h;
  if (!Load(memory, size, h)) return RingResult::kCorrupt;
  if (message.size() > kRingMaxMessage) return RingResult::kTooLarge;
  if (h.count == kRingSlots) return RingResult::kFull;
  // With head 14 and count 5 the message goes to (14 + 5) % 16 = slot 3. The full check above
  // guarantees that this slot holds no waiting message.
  unsigned char* slot = Slot(memory, (h.head + h.count) % kRingSlots);
  const auto length = static_cast<std::uint32_t>(message.size());
  std::memcpy(slot, &length, sizeof length);
  if (!message.empty()) std::memcpy(slot + sizeof length, message.data(), message.size());
  // The count goes up last: a writer that dies before this leaves no message.
  h.count += 1;
  Store(memory, h);
  return RingResult::kOk;
}

RingResult RingPop(void* memory, size_t size, std::string& message) {
  Header h;
  if (!Load(memory, size, h)) return RingResult::kCorrupt;
  if (h.count == 0) return RingResult::kEmpty;
  const unsigned char* slot = Slot(memory, h.head);
  std::uint32_t length = 0;
  std::memcpy(&length, slot, sizeof length);
  // Head and count stay unchanged here, so further pops meet the same slot until the ring is
  // reset.
  if (length > kRingMaxMessage) return RingResult::kCorrupt;
  message.assign(reinterpret_cast<const char*>(slot + sizeof length), length);
  h.head = (h.head + 1) % kRingSlots;
  h.count -= 1;
  Store(memory, h);
  return RingResult::kOk;
}

}  // namespace ipc
