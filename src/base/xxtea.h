// XXTEA (corrected block TEA) in its common byte-string form: the plaintext
// is packed into little-endian 32-bit words plus one final word holding its
// length; the key is the first 16 bytes of the key text, zero-filled. The
// empty text enciphers to the empty text. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

std::string XxteaEncrypt(std::string_view plain, std::string_view key);
// nullopt when `cipher` is not a whole number of words (at least two) or its
// length word does not fit.
std::optional<std::string> XxteaDecrypt(std::string_view cipher, std::string_view key);

// Standard Base64 with "=" padding; decoding refuses anything else.
std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace base
