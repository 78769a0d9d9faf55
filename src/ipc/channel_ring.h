// The message ring inside a channel's shared memory: a header and a fixed
// number of slots, each holding one message (a 32-bit length, then the
// bytes). The channel kit (channel_kit_win) maps the memory and
// holds the channel's lock around every call here.
//
// The memory is shared with other processes, so nothing in it is trusted:
// each call reads the header once into locals and checks every index and
// length before use; a ring that fails the checks is reported as corrupt
// (the receiver then resets it) and is never read or written out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ipc {

inline constexpr std::uint32_t kRingSlots = 16;
inline constexpr std::uint32_t kRingSlotSize = 64 * 1024;
// The largest message a channel carries; longer ones are refused, never cut.
inline constexpr size_t kRingMaxMessage = kRingSlotSize - sizeof(std::uint32_t);
inline constexpr size_t kRingHeaderSize = 64;
inline constexpr size_t kRingBytes = kRingHeaderSize + size_t{kRingSlots} * kRingSlotSize;

enum class RingResult { kOk, kEmpty, kFull, kTooLarge, kCorrupt };

// Lays out an empty ring in `memory` (at least kRingBytes).
void RingReset(void* memory, size_t size);
bool RingValid(const void* memory, size_t size);
RingResult RingPush(void* memory, size_t size, std::string_view message);
RingResult RingPop(void* memory, size_t size, std::string& message);

}  // namespace ipc
