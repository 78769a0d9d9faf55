// The install configuration JSON (from the block or --from-source): any text
// gives a configuration or an error, never both and never a crash.
#include "config/install_config.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = config::ParseInstallConfig(fuzz::Text(data, size));
  FUZZ_CHECK(parsed.config.has_value() == parsed.error.empty());
  return 0;
}
