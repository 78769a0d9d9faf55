/*
 * Encrypts and decrypts byte strings with the XXTEA block cipher, and converts bytes to and from
 * Base64. Encryption packs the bytes into 32-bit words, appends their length as one more word and
 * mixes the whole vector as a single block. Decryption undoes this and uses the length word to cut
 * off the padding. The Base64 pair works independently of the cipher, so callers combine them as
 * needed.
 */
#include "base/xxtea.h"

#include <array>
#include <cstdint>
#include <vector>

namespace base {
namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9;
using Key = std::array<std::uint32_t, 4>;

// y is the next word and z the previous one, both wrapping around the block. The round's e varies
// which key word position p gets.
std::uint32_t Mx(std::uint32_t sum, std::uint32_t y, std::uint32_t z, std::size_t p, std::uint32_t e, const Key& k) {
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

void Encrypt(std::vector<std::uint32_t>& v, const Key& k) {
  const std::size_t n = v.size();
  if (n < 2) return;
  // Short blocks get more rounds: 2 words take 32, 53 or more take 6.
  std::uint32_t rounds = 6 + 52 / static_cast<std::uint32_t>(n), sum = 0, z = v[n - 1], y;
  while (rounds-- > 0) {
    sum += kDelta;
    const std::uint32_t e = (sum >> 2) & 3;
    std::size_t p = 0;
    for (; p < n - 1; ++p) {
      y = v[p + 1];
      // The new value becomes z for the next word, so the order of the walk matters.
      z = v[p] += Mx(sum, y, z, p, e, k);
    }
    y = v[0];
    z = v[n - 1] += Mx(sum, y, z, p, e, k);
  }
}

void Decrypt(std::vector<std::uint32_t>& v, const Key& k) {
  const std::size_t n = v.size();
  if (n < 2) return;
  std::uint32_t rounds = 6 + 52 / static_cast<std::uint32_t>(n);
  // The product wraps modulo 2^32 to the very sum at which Encrypt stopped.
  std::uint32_t sum = rounds * kDelta, y = v[0], z;
  while (rounds-- > 0) {
    const std::uint32_t e = (sum >> 2) & 3;
    std::size_t p = n - 1;
    // Runs from the last word to the first, so that each word sees the same neighbours as when it
    // was encrypted.
    for (; p > 0; --p) {
      z = v[p - 1];
      y = v[p] -= Mx(sum, y, z, p, e, k);
    }
    z = v[n - 1];
    y = v[0] -= Mx(sum, y, z, p, e, k);
    sum -= kDelta;
  }
}

// Packs the lowest byte first and fills the last word with zeros: "ABCDE" gives 0x44434241 and
// 0x00000045.
std::vector<std::uint32_t> ToWords(std::string_view bytes) {
  std::vector<std::uint32_t> words((bytes.size() + 3) / 4, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    words[i / 4] |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i % 4));
  }
  return words;
}

// The length must not exceed four times the number of words.
std::string ToBytes(const std::vector<std::uint32_t>& words, std::size_t length) {
  std::string out(length, '\0');
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>((words[i / 4] >> (8 * (i % 4))) & 0xFF);
  return out;
}

// Only the first 16 bytes of the key count; a shorter key is filled up with zeros.
Key MakeKey(std::string_view text) {
  std::string bytes(text.substr(0, 16));
  bytes.resize(16, '\0');
  const auto words = ToWords(bytes);
  return {words[0], words[1], words[2], words[3]};
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string XxteaEncrypt(std::string_view plain, std::string_view key) {
  if (plain.empty()) return {};
  std::vector<std::uint32_t> v = ToWords(plain);
  // Records where the padding begins, and ensures the two words Encrypt needs to do anything. Five
  // bytes become three words, so 12 bytes of output.
  v.push_back(static_cast<std::uint32_t>(plain.size()));
  Encrypt(v, MakeKey(key));
  return ToBytes(v, v.size() * 4);
}

std::optional<std::string> XxteaDecrypt(std::string_view cipher, std::string_view key) {
  if (cipher.empty()) return std::string();
  // The shortest result of encryption is one data word plus the length word.
  if (cipher.size() % 4 != 0 || cipher.size() < 8) return std::nullopt;
  std::vector<std::uint32_t> v = ToWords(cipher);
  Decrypt(v, MakeKey(key));
  const std::size_t max = (v.size() - 1) * 4;
  const std::size_t length = v.back();
  // For 12 bytes max is 8, and lengths 5 to 8 pass.
  if (length > max || length + 3 < max) return std::nullopt;  // the length word must name the last data word
  return ToBytes(v, length);
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Missing bytes stay zero: "M" gives 0x4D0000 and is written as "TQ==".
    std::uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t chunk = 0;
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      std::uint32_t value;
      if (c == '=') {
        // Padding only at the very end, at most two, never in front of data.
        if (i + 4 != text.size() || j < 2) return std::nullopt;
        ++padding;
        value = 0;
      } else {
        if (padding) return std::nullopt;
        // The count of 64 leaves out the terminating NUL, so a NUL in the text is refused.
        const char* at = std::char_traits<char>::find(kAlphabet, 64, c);
        if (!at) return std::nullopt;
        value = static_cast<std::uint32_t>(at - kAlphabet);
      }
      chunk = (chunk << 6) | value;
    }
    out += static_cast<char>((chunk >> 16) & 0xFF);
    // One padding sign leaves two bytes of the group, two leave one.
    if (padding < 2) out += static_cast<char>((chunk >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(chunk & 0xFF);
  }
  return out;
}

}  // namespace base
