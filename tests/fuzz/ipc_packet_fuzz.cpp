// A packet read from another process's shared memory, and the statistics text
// kept beside the channel: any bytes parse or not, and a parsed packet reads
// back the same after it is written out.
#include "fuzz/fuzz_input.h"
#include "ipc/packet.h"
#include "ipc/quality_monitor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::Text(data, size);
  if (const auto packet = ipc::IpcPacket::Parse(text)) {
    const auto again = ipc::IpcPacket::Parse(packet->Serialize());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->ToJson() == packet->ToJson());
    FUZZ_CHECK(ipc::FilterMessage(ipc::Filtered(*packet, 40001, 77)) != nullptr);
  }
  const auto stats = ipc::DecodeStats(std::string(text));
  FUZZ_CHECK(ipc::DecodeStats(ipc::EncodeStats(stats)) == stats);
  return 0;
}
