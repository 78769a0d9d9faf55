#include "base/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

// `plain` deflated with a zlib (window bits 15) or gzip (15 + 16) header.
std::string Deflated(const std::string& plain, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(plain.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(Inflate, EitherHeaderWholeStreamsOnlyAndTheLimit) {
  std::string plain;
  for (int i = 0; i < 100000; ++i) plain += static_cast<char>('a' + i % 7 + (i / 4099) % 3);
  for (int bits : {15, 15 + 16}) {
    const std::string packed = Deflated(plain, bits);
    ASSERT_LT(packed.size(), plain.size() / 4);
    EXPECT_EQ(base::Inflate(packed, plain.size()), plain) << bits;  // exactly the limit
    EXPECT_FALSE(base::Inflate(packed, plain.size() - 1)) << bits;
    EXPECT_FALSE(base::Inflate(packed.substr(0, packed.size() - 5), plain.size())) << bits;  // cut short
    std::string flipped = packed;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
    EXPECT_FALSE(base::Inflate(flipped, plain.size())) << bits;  // the checksum no longer matches
  }
  EXPECT_FALSE(base::Inflate("MZ\x90\0not a stream", 1 << 20));
  EXPECT_FALSE(base::Inflate("", 1 << 20));
}

}  // namespace
