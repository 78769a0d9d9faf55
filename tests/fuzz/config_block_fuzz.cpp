// The configuration block at the end of the installer's own file: any tail
// must read as a clean status, and an accepted block must survive being
// written again with the same JSON.
#include "config/config_block.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = fuzz::Text(data, size);
  const auto read = config::ReadConfigBlock(image);
  if (read.status != config::BlockStatus::kOk) {
    FUZZ_CHECK(read.json.empty());
    FUZZ_CHECK(!config::BlockStatusMessage(read.status).empty());
    return 0;
  }
  FUZZ_CHECK(read.json.find('\0') == std::string::npos);
  FUZZ_CHECK(read.json.size() + config::kTrailerSize <= size);
  if (!read.json.empty()) {
    const auto again = config::ReadConfigBlock(std::string_view(config::BuildConfigBlock(read.json)));
    FUZZ_CHECK(again.status == config::BlockStatus::kOk);
    FUZZ_CHECK(again.json == read.json);
  }
  return 0;
}
