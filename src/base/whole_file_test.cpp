/*
 * Exercises the file helpers on real files in a fresh folder, then the piecewise class on one of
 * those files, and line splitting from a table of cases.
 */
#include "base/whole_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(WholeFile, WritesReadsBackAndRefusesWhatItCannot) {
  const fs::path dir = test_support::FreshTestDir("zv_whole_file_");
  const fs::path file = dir / "data.bin";
  // Three full 65536-byte blocks and a remainder of 3392, so the reading loop runs more than once.
  std::string bytes(200000, '\0');
  // The i / 300 term keeps the pattern from repeating every 256 bytes; without it all full blocks
  // would be equal and a mixed-up order would pass.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 300);
  ASSERT_TRUE(base::WriteWholeFile(file, bytes));
  EXPECT_EQ(base::ReadWholeFile(file), bytes);  // binary: no line ends changed, NULs kept
  // The limit is inclusive; one byte less refuses the file instead of cutting it.
  EXPECT_EQ(base::ReadWholeFile(file, bytes.size()), bytes);
  EXPECT_FALSE(base::ReadWholeFile(file, bytes.size() - 1));
  ASSERT_TRUE(base::WriteWholeFile(file, "short"));  // replaces, never keeps the old tail
  EXPECT_EQ(base::ReadWholeFile(file), "short");
  EXPECT_FALSE(base::ReadWholeFile(dir / "missing"));
  ASSERT_TRUE(base::WriteWholeFile(dir / "empty", ""));
  EXPECT_EQ(base::ReadWholeFile(dir / "empty"), "");
  EXPECT_FALSE(base::WriteWholeFile(dir / "no" / "such" / "folder", "x"));

  base::CFile piece(file, "r+b");
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece.Size(), 5u);
  // Size left the position at the end, where the digits would otherwise follow "short".
  EXPECT_TRUE(piece.Seek(0));
  EXPECT_TRUE(piece.Write("0123456789"));
  // C also requires repositioning between a write and a read on an update stream.
  EXPECT_TRUE(piece.Seek(6));
  char four[4] = {};
  EXPECT_EQ(piece.Read(four, 4), 4u);
  EXPECT_EQ(std::string(four, 4), "6789");
  EXPECT_EQ(piece.Read(four, 4), 0u);
  EXPECT_TRUE(piece.Close());
  fs::remove_all(dir);
}

TEST(WholeFile, SplitLines) {
  const struct {
    const char* text;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"x\ry\n", {"x\ry"}},  // only a CR before the LF goes
  };
  for (const auto& c : cases) EXPECT_EQ(base::SplitLines(c.text), c.lines) << c.text;
}

}  // namespace
