/*
 * Tests StampImage on small PE images made by the test support code, with blocks from
 * BuildConfigBlock. Stamped images are read back with ReadConfigBlock, and the header fields are
 * compared at their byte offsets. The tests cover the two placements, appended to an unsigned file
 * or inside the certificate table of a signed one, then replacement by a second stamp, and the
 * error text for images that are refused.
 */
#include "config/pe_stamp.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config/config_block.h"
#include "support/pe_image.h"

namespace config {
namespace {

constexpr std::size_t kOptional = test_support::kPeOptional, kSecurity = test_support::kPeSecurity;

void Put32(std::string& s, std::size_t at, std::uint32_t v) { test_support::PutLe32(s, at, v); }
std::uint32_t Get32(const std::string& s, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

std::string Image(bool signed_table, std::uint16_t magic = 0x20B) { return test_support::TestPeImage(signed_table, magic); }

// Returns the block's JSON, or the read status in angle brackets, so a failed read shows its
// reason in the comparison.
std::string BlockOf(const std::string& image) {
  const BlockReadResult r = ReadConfigBlock(std::string_view(image));
  return r.status == BlockStatus::kOk ? r.json : "<" + std::string(BlockStatusMessage(r.status)) + ">";
}

TEST(PeStamp, UnsignedFilesGetTheBlockAppendedAndReplaced) {
  const std::string original = Image(false);
  PeStampResult first = StampImage(original, BuildConfigBlock(R"({"channel_id":1})"));
  ASSERT_TRUE(first.ok) << first.error;
  // An unsigned image is only appended to: its own bytes, headers included, stay as they were.
  EXPECT_EQ(first.image.substr(0, original.size()), original);
  EXPECT_EQ(BlockOf(first.image), R"({"channel_id":1})");
  // The new JSON is longer than the old, so the size check below covers a replacement that changes
  // the length.
  PeStampResult second = StampImage(first.image, BuildConfigBlock(R"({"channel_id":22})"));
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(BlockOf(second.image), R"({"channel_id":22})");
  EXPECT_EQ(second.image.size(), original.size() + BuildConfigBlock(R"({"channel_id":22})").size());  // not stacked
}

// The test image's table starts at 0x400 and holds one 24-byte entry that ends the file, 1048
// bytes in all. Stamping must raise both the directory's size and the entry's length to 24 plus
// the block.
TEST(PeStamp, SignedFilesCarryTheBlockInsideTheCertificateTable) {
  const std::string original = Image(true);
  const std::string block = BuildConfigBlock(R"({"channel_id":3101})");
  PeStampResult stamped = StampImage(original, block);
  ASSERT_TRUE(stamped.ok) << stamped.error;
  EXPECT_EQ(BlockOf(stamped.image), R"({"channel_id":3101})");
  EXPECT_EQ(Get32(stamped.image, kSecurity), 0x400u);
  EXPECT_EQ(Get32(stamped.image, kSecurity + 4), 24 + block.size());
  EXPECT_EQ(stamped.image.size(), 0x400 + Get32(stamped.image, kSecurity + 4));
  // PeChecksum skips the four bytes of the field itself, so running it over the stamped image
  // gives the value that was stored.
  EXPECT_EQ(Get32(stamped.image, kOptional + 64), PeChecksum(stamped.image, kOptional + 64));
  // The signature's entry grows with the table (verifiers compare the two).
  EXPECT_EQ(Get32(stamped.image, 0x400), 24 + block.size());
  // Everything but the two sizes and the checksum is the original, signature included.
  std::string masked = stamped.image.substr(0, original.size());
  // Puts the original values back into the three changed fields, leaving any other difference
  // visible to the comparison.
  Put32(masked, kSecurity + 4, 24);
  Put32(masked, 0x400, 24);
  Put32(masked, kOptional + 64, 0);
  EXPECT_TRUE(masked == original);

  const std::string other = BuildConfigBlock(R"({"channel_id":7,"app_id":"com.example.longer"})");
  PeStampResult again = StampImage(stamped.image, other);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(BlockOf(again.image), R"({"channel_id":7,"app_id":"com.example.longer"})");
  // Still 24 plus one block: the first block's bytes were taken off before the second was added.
  EXPECT_EQ(Get32(again.image, kSecurity + 4), 24 + other.size());
  EXPECT_EQ(Get32(again.image, 0x400), 24 + other.size());
}

TEST(PeStamp, BadImagesAreRefused) {
  const std::string block = BuildConfigBlock("{}");
  std::string truncated = Image(true);
  // Leaves 16 of the table's 24 bytes, while the directory still states 24.
  truncated.resize(truncated.size() - 8);
  // Here the table is whole, but 16 bytes follow it, so a block added at the end would lie outside
  // the table.
  std::string not_last = Image(true) + std::string(16, '\0');
  // Headers that end inside the data directories: a block appended there
  // would be read back as the security directory on the next stamp.
  const std::string cut_directories = Image(false).substr(0, kSecurity + 6);
  // A security directory that points at the end of the file with size 0.
  std::string empty_table = Image(false);
  // The nonzero offset keeps this image off the unsigned path, which needs both offset and size to
  // be 0.
  Put32(empty_table, kSecurity, static_cast<std::uint32_t>(empty_table.size()));
  const std::pair<std::string, const char*> cases[] = {
      {"plain text, not an executable", "not a PE file (too short, or no MZ header)"},
      {Image(false, 0x10B), "not a PE32+ executable"},
      {truncated, "truncated certificate table"},
      {not_last, "the certificate table does not end the file"},
      {cut_directories, "truncated data directories"},
      {empty_table, "truncated certificate table"},
  };
  for (const auto& [image, error] : cases) {
    const PeStampResult r = StampImage(image, block);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, error);
  }
  // Needs the signed image, since the unsigned path returns before the block's length is checked.
  // With align set to 1 the length is not a multiple of 8.
  StampOptions unaligned;
  unaligned.align = 1;
  EXPECT_EQ(StampImage(Image(true), BuildConfigBlock("{}", unaligned)).error,
            "a block inside the certificate table must fill a multiple of 8 bytes");
}

}  // namespace
}  // namespace config
