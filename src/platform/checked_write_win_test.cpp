// Writes checked by final path, against Wine's real file calls. Links are
// planted by the end-to-end tests (a Unix symlink in the prefix); here the
// plain cases and the path forms that must still count as "where named".
#include "platform/checked_write_win.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CheckedWriteWin, WritesAndReplacesAFileThatIsWhereNamed) {
  const fs::path dir = test_support::FreshTestDir("zv_checked_");
  const fs::path file = dir / "Zentrova.lnk";
  ASSERT_EQ(platform::WriteFileWhereNamed(file.wstring(), "first, longer contents"), 0u);
  EXPECT_EQ(Read(file), "first, longer contents");
  ASSERT_EQ(platform::WriteFileWhereNamed(file.wstring(), "second"), 0u);
  EXPECT_EQ(Read(file), "second");  // replaced, not overwritten in place
  // Another spelling of the same place: other case, "..", forward slashes.
  std::wstring other = (dir / "sub" / ".." / "ZENTROVA.LNK").wstring();
  fs::create_directories(dir / "sub");
  ASSERT_EQ(platform::WriteFileWhereNamed(other, "third"), 0u);
  EXPECT_EQ(Read(file), "third");
  fs::remove_all(dir);
}

TEST(CheckedWriteWin, RefusesWhatIsNoPlainFileAndMissingFolders) {
  const fs::path dir = test_support::FreshTestDir("zv_checked_");
  fs::create_directories(dir / "a_folder");
  EXPECT_EQ(platform::WriteFileWhereNamed((dir / "a_folder").wstring(), "x"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(fs::is_directory(dir / "a_folder"));
  EXPECT_NE(platform::WriteFileWhereNamed((dir / "missing" / "x.lnk").wstring(), "x"), 0u);
  EXPECT_FALSE(fs::exists(dir / "missing"));
  fs::remove_all(dir);
}

}  // namespace
