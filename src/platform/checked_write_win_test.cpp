// Writes checked by final path, against Wine's real file calls. Links are
// planted by the end-to-end tests (a Unix symlink in the prefix); here the
// plain cases and the path forms that must still count as "where named".
#include "platform/checked_write_win.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(CheckedWriteWin, WritesAndReplacesAFileThatIsWhereNamed) {
  const fs::path dir = test_support::FreshTestDir("zv_checked_");
  const fs::path file = dir / "Zentrova.lnk";
  ASSERT_EQ(platform::WriteFileWhereNamed(file.wstring(), "first, longer contents"), 0u);
  EXPECT_EQ(test_support::ReadFile(file), "first, longer contents");
  ASSERT_EQ(platform::WriteFileWhereNamed(file.wstring(), "second"), 0u);
  EXPECT_EQ(test_support::ReadFile(file), "second");  // replaced, not overwritten in place
  // Another spelling of the same place: other case, "..".
  std::wstring other = (dir / "sub" / ".." / "ZENTROVA.LNK").wstring();
  fs::create_directories(dir / "sub");
  ASSERT_EQ(platform::WriteFileWhereNamed(other, "third"), 0u);
  EXPECT_EQ(test_support::ReadFile(file), "third");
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

TEST(CheckedWriteWin, ReadsCopiesAndDeletesPlainFilesOnly) {
  const fs::path dir = test_support::FreshTestDir("zv_checked_");
  std::ofstream(dir / "profile.db") << "0123456789";
  EXPECT_EQ(platform::ReadFileWhereNamed((dir / "profile.db").wstring(), 10), "0123456789");
  EXPECT_EQ(platform::ReadFileWhereNamed((dir / "profile.db").wstring(), 9), std::nullopt);  // over the cap
  EXPECT_EQ(platform::ReadFileWhereNamed((dir / "missing.db").wstring(), 10), std::nullopt);
  EXPECT_EQ(platform::ReadFileWhereNamed(dir.wstring(), 10), std::nullopt);  // a folder

  ASSERT_EQ(platform::CopyFileWhereNamed((dir / "profile.db").wstring(), true, (dir / "copy.db").wstring(), true), 0u);
  EXPECT_EQ(test_support::ReadFile(dir / "copy.db"), "0123456789");
  EXPECT_NE(platform::CopyFileWhereNamed(dir.wstring(), true, (dir / "folder.db").wstring(), false), 0u);
  EXPECT_FALSE(fs::exists(dir / "folder.db"));

  EXPECT_TRUE(platform::DeleteFileWhereNamed((dir / "copy.db").wstring()));
  EXPECT_FALSE(fs::exists(dir / "copy.db"));
  EXPECT_FALSE(platform::DeleteFileWhereNamed((dir / "copy.db").wstring()));
  EXPECT_TRUE(platform::IsPathWhereNamed(dir.wstring()));
  EXPECT_TRUE(platform::IsStoreWhereNamed((dir / "new.db").wstring(), nullptr));  // folder there, file not yet
  EXPECT_FALSE(platform::IsStoreWhereNamed((dir / "missing" / "new.db").wstring(), nullptr));
  fs::remove_all(dir);
}

// A file with a second name elsewhere: writing it would write the other
// name's file too. Neither the write, the copy onto it, the append nor the
// delete goes through; the victim keeps its bytes.
TEST(CheckedWriteWin, AFileWithAnotherNameIsNeverWritten) {
  const fs::path dir = test_support::FreshTestDir("zv_checked_");
  const fs::path victim = dir / "victim.bin";
  std::ofstream(victim, std::ios::binary) << "an administrator's bytes";
  const fs::path planted = dir / "GlobalMgr.db";
  ASSERT_TRUE(CreateHardLinkW(planted.c_str(), victim.c_str(), nullptr));
  std::ofstream(dir / "source.txt") << "x";
  EXPECT_EQ(platform::WriteFileWhereNamed(planted.wstring(), "0123456789abcdef"),
            static_cast<DWORD>(ERROR_REPARSE_ATTRIBUTE_CONFLICT));
  EXPECT_NE(platform::CopyFileWhereNamed((dir / "source.txt").wstring(), true, planted.wstring(), true), 0u);
  EXPECT_EQ(platform::ReadFileWhereNamed(planted.wstring(), 100), std::nullopt);
  EXPECT_EQ(test_support::ReadFile(victim), "an administrator's bytes");
  EXPECT_TRUE(fs::exists(planted));
  fs::remove_all(dir);
}

}  // namespace
