#include "config/config_block.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>

namespace {

// The explicit view picks the in-memory overload; a plain std::string converts to a path as well,
// and the call would be ambiguous.
config::BlockReadResult Read(const std::string& file) {
  return config::ReadConfigBlock(std::string_view(file));
}

// The length 4 keeps the zero byte. The 64 bytes in all are enough for a trailer read, so without
// a block the reader gets as far as the magic.
const std::string kExe = std::string("MZ\x90\0", 4) + std::string(60, 'x');
const std::string kJson = R"({"channel_id":3101})";

TEST(ConfigBlock, ShippedLayout) {
  const std::string tail = config::BuildConfigBlock(kJson);
  EXPECT_EQ(tail.size() % 8, 0u);
  const std::string trailer = tail.substr(tail.size() - 40);
  EXPECT_EQ(trailer.substr(0, 2), "\xF4\x0E");
  EXPECT_EQ(trailer[38], '\0');
  EXPECT_EQ(trailer[39], '\x01');
  for (char c : trailer.substr(6, 32)) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << c;
  const auto r = Read(kExe + tail);
  EXPECT_EQ(r.status, config::BlockStatus::kOk);
  EXPECT_EQ(r.json, kJson);  // padding dropped
}

TEST(ConfigBlock, Cases) {
  auto with = [](config::StampOptions o) { return kExe + config::BuildConfigBlock(kJson, o); };
  std::string zero_length = with({});
  // size - 38 is trailer offset 2 (40 - 2), where the length field starts.
  std::memset(&zero_length[zero_length.size() - 38], 0, 4);
  std::string oversized = with({});
  std::memset(&oversized[oversized.size() - 38], 0xFF, 4);
  std::string wrong_digest = with({});
  // The 19-byte JSON gets five zeros of padding, so the third byte from the block's end is
  // padding: the JSON is intact, yet the digest must fail.
  wrong_digest[wrong_digest.size() - 40 - 3] ^= 1;  // a padding byte changes
  std::string no_zero(kJson.size() + 40, '\0');
  // With no padding the block holds no zero byte, so the trailing spaces must survive the read.
  const std::string unpadded = config::BuildConfigBlock(kJson + "   ", {.align = 1});

  const struct {
    const char* name;
    std::string file;
    config::BlockStatus status;
    std::string json;
  } cases[] = {
      {"lower-case digest", with({.lower_case_digest = true}), config::BlockStatus::kOk, kJson},
      {"no zero byte", kExe + unpadded, config::BlockStatus::kOk, kJson + "   "},
      {"wrong magic", with({.magic = 0x0EF5}), config::BlockStatus::kBadMagic, ""},
      {"no block at all", kExe, config::BlockStatus::kBadMagic, ""},
      {"zero length", zero_length, config::BlockStatus::kBadMagic, ""},
      {"length past the start", oversized, config::BlockStatus::kBlockReadFailed, ""},
      {"digest mismatch", wrong_digest, config::BlockStatus::kDigestMismatch, ""},
      {"shorter than a trailer", "MZ", config::BlockStatus::kTrailerReadFailed, ""},
      {"empty file", "", config::BlockStatus::kTrailerReadFailed, ""},
  };
  for (const auto& c : cases) {
    const auto r = Read(c.file);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.json, c.json) << c.name;
  }
}

TEST(ConfigBlock, MessagesAsLogged) {
  EXPECT_EQ(config::BlockStatusMessage(config::BlockStatus::kBadMagic), "compare magic failed.");
  EXPECT_EQ(config::BlockStatusMessage(config::BlockStatus::kDigestMismatch), "install json md5 mismatch");
  EXPECT_EQ(config::BlockStatusMessage(config::BlockStatus::kTrailerReadFailed), "ReadFile read magic block failed.");
  EXPECT_EQ(config::BlockStatusMessage(config::BlockStatus::kBlockReadFailed), "ReadFile failed.");
  EXPECT_EQ(config::BlockStatusMessage(config::BlockStatus::kSizeFailed), "GetFileSizeEx failed.");
}

TEST(ConfigBlock, MissingFile) {
  EXPECT_EQ(config::ReadConfigBlock(std::filesystem::path("/nonexistent/zv.exe")).status,
            config::BlockStatus::kSizeFailed);
}

}  // namespace
