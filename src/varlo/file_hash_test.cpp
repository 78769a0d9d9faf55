/*
 * Checks the hashing functions against fixed digests, then checks that hashing a file in blocks
 * agrees with hashing the same bytes in one call, and that a stop or an absent file yields no
 * digest.
 */
#include "varlo/file_hash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Standard test vectors ("abc" and the empty text) and the CRC-32 check value.
TEST(FileHash, KnownVectors) {
  const struct {
    std::int32_t type;
    std::string input, hex;
  } cases[] = {
      {varlo::kHashMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {varlo::kHashMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {varlo::kHashCrc32, "123456789", "cbf43926"},
      {varlo::kHashCrc32, "", "00000000"},
      {varlo::kHashSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {varlo::kHashSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) EXPECT_EQ(varlo::HashBytes(c.input, c.type), c.hex) << c.type << " " << c.input;
  // 4 is the first value past kHashSha256, so no engine is chosen and the result is nullopt.
  EXPECT_FALSE(varlo::HashBytes("abc", 4));
}

TEST(FileHash, FilesInBlocksAndStop) {
  const auto path = std::filesystem::temp_directory_path() / "zv_hash_file.bin";
  std::string data;
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7);
  // The temporary stream closes at the end of this statement, so the data is on file before
  // HashFile opens it.
  std::ofstream(path, std::ios::binary) << data;
  for (std::int32_t type : {0, 1, 2, 3}) EXPECT_EQ(varlo::HashFile(path, type), varlo::HashBytes(data, type)) << type;
  int blocks = 0;
  // The callback turns true on its third call, after two blocks were hashed; a count of 3 shows
  // that it is not asked again.
  EXPECT_FALSE(varlo::HashFile(path, varlo::kHashMd5, [&] { return ++blocks > 2; }));
  EXPECT_EQ(blocks, 3);
  std::filesystem::remove(path);
  EXPECT_FALSE(varlo::HashFile(path, varlo::kHashMd5));
}

}  // namespace
