// The downloader's index file left on disk by an earlier run: any bytes give
// a record or an error, and an accepted record writes back to bytes that read
// as the same record.
#include "fuzz/fuzz_input.h"
#include "varlo/index_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto decoded = varlo::DecodeIndex(fuzz::Text(data, size));
  if (decoded.result != varlo::SUCCESSED) {
    // A file of another kind is simply not an index; a broken index says why.
    if (fuzz::Text(data, size).substr(0, varlo::kIndexMagic.size()) == varlo::kIndexMagic) {
      FUZZ_CHECK(!decoded.error.empty());
    }
    return 0;
  }
  const auto again = varlo::DecodeIndex(varlo::EncodeIndex(decoded.record));
  FUZZ_CHECK(again.result == varlo::SUCCESSED);
  FUZZ_CHECK(again.record == decoded.record);
  return 0;
}
