// Base64 text and XXTEA cipher text from outside (stored settings, answers):
// decoding never crashes, and what decodes encodes back to the same value.
#include "base/xxtea.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::Text(data, size);
  if (const auto bytes = base::Base64Decode(text)) {
    FUZZ_CHECK(base::Base64Decode(base::Base64Encode(*bytes)) == bytes);
  }
  const auto [cipher, key] = fuzz::TwoParts(text);
  (void)base::XxteaDecrypt(cipher, key);
  // Every plain text survives a round trip under any key (the empty text
  // enciphers to nothing, which is no cipher text).
  if (!cipher.empty()) {
    const auto opened = base::XxteaDecrypt(base::XxteaEncrypt(cipher, key), key);
    FUZZ_CHECK(opened.has_value() && *opened == cipher);
  }
  return 0;
}
