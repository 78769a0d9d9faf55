// A small PE32+ image for tests of the code that reads executables (the
// stamping tool): 0x200 header bytes and some code, optionally with a
// certificate table.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace test_support {

// Offsets in TestPeImage: PE header, optional header, security directory entry.
inline constexpr std::size_t kPeHeader = 0x40, kPeOptional = kPeHeader + 24, kPeSecurity = kPeOptional + 112 + 8 * 4;

inline void PutLe32(std::string& s, std::size_t at, std::uint32_t v) { std::memcpy(s.data() + at, &v, 4); }

// `signed_table` adds a WIN_CERTIFICATE of 24 bytes at the end and points the
// security directory at it; `magic` is the optional header's (0x20B: PE32+).
inline std::string TestPeImage(bool signed_table, std::uint16_t magic = 0x20B) {
  std::string image(0x400, '\0');
  image[0] = 'M', image[1] = 'Z';
  PutLe32(image, 0x3C, kPeHeader);
  std::memcpy(image.data() + kPeHeader, "PE\0\0", 4);
  image[kPeOptional] = static_cast<char>(magic & 0xFF), image[kPeOptional + 1] = static_cast<char>(magic >> 8);
  PutLe32(image, kPeOptional + 108, 16);
  for (std::size_t i = 0x200; i < 0x400; ++i) image[i] = static_cast<char>(i * 7);
  if (signed_table) {
    std::string certificate(24, '\x5A');
    PutLe32(certificate, 0, 24);
    PutLe32(image, kPeSecurity, static_cast<std::uint32_t>(image.size()));
    PutLe32(image, kPeSecurity + 4, 24);
    image += certificate;
  }
  return image;
}

}  // namespace test_support
