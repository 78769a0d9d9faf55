// Files the device identifier and the environment facts read back from disk
// or from other programs: the stored profile, the stored identifier text and
// a dxdiag report. Any text parses or not, never a fault.
#include "env/device_id.h"
#include "env/graphic_info.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(fuzz::Text(data + 1, size - 1));
  switch (data[0] % 3) {
    case 0:
      if (const auto profile = env::ParseProfile(text)) (void)env::CheckProfile(*profile, {});
      break;
    case 1:
      if (const auto id = env::ParseId(text)) FUZZ_CHECK(env::ParseId(env::FormatId(*id)) == id);
      break;
    default:
      for (const auto& card : env::ParseDxdiagReport(text)) (void)card;
      break;
  }
  return 0;
}
