// The PE image and its certificate table as the stamping tool reads them
// (signed installers carry the block inside that table): any image is stamped
// or refused with a reason, and a stamped image carries exactly the block it
// was given, readable from its end.
#include "config/config_block.h"
#include "config/pe_stamp.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string json = R"({"channel_id":3101})";
  static const std::string block = config::BuildConfigBlock(json);
  const auto result = config::StampImage(std::string(fuzz::Text(data, size)), block);
  if (!result.ok) {
    FUZZ_CHECK(!result.error.empty());
    return 0;
  }
  const auto read = config::ReadConfigBlock(std::string_view(result.image));
  FUZZ_CHECK(read.status == config::BlockStatus::kOk);
  FUZZ_CHECK(read.json == json);
  // Stamping again replaces the block instead of adding a second one.
  const auto again = config::StampImage(result.image, block);
  FUZZ_CHECK(again.ok && again.image == result.image);
  return 0;
}
