/*
 * Checks TargetFile on real files, in a fresh folder for each test: sizing up front, keeping
 * content across a resize, writes at offsets from several threads, and the final move onto the
 * target. File contents are read back by path and not through TargetFile, so a test closes or
 * renames the file before it looks at the bytes.
 */
#include "varlo/target_file.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

using test_support::ReadFile;

class TargetFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::FreshTestDir("zv_target_");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(TargetFileTest, CreatedWithItsSizeInMissingFolders) {
  const fs::path tmp = dir_ / "a" / "b" / "engine.7z.varlo";
  ASSERT_TRUE(varlo::TargetFile::Create(tmp, 1000));
  EXPECT_EQ(fs::file_size(tmp), 1000u);
  // Existing content is kept when the size changes.
  varlo::TargetFile file(tmp);
  ASSERT_TRUE(file.Open());
  EXPECT_EQ(file.Write(0, "head", 4), 4);
  file.Close();
  ASSERT_TRUE(varlo::TargetFile::Create(tmp, 10));
  // Shrinking from 1000 to 10 keeps the 4 bytes written; the other 6 are zeros left from the first
  // sizing.
  EXPECT_EQ(ReadFile(tmp), std::string("head") + std::string(6, '\0'));
  ASSERT_TRUE(varlo::TargetFile::Create(dir_ / "empty.varlo", 0));
  EXPECT_EQ(fs::file_size(dir_ / "empty.varlo"), 0u);
}

#ifdef _WIN32
// Long-path form: the folders are created through it and the file gets its
// size, then is written and renamed like any other.
TEST_F(TargetFileTest, ExtendedLengthPaths) {
  const fs::path absolute = fs::absolute(dir_);
  const fs::path tmp = fs::path(L"\\\\?\\" + absolute.wstring()) / "x" / "y" / "store.7z.varlo";
  ASSERT_TRUE(varlo::TargetFile::Create(tmp, 4096));
  EXPECT_EQ(fs::file_size(absolute / "x" / "y" / "store.7z.varlo"), 4096u);
  varlo::TargetFile file(tmp);
  ASSERT_TRUE(file.Open());
  // 4092 + 4 = 4096: the write ends exactly at the preset length, so the file does not grow.
  EXPECT_EQ(file.Write(4092, "tail", 4), 4);
  ASSERT_TRUE(file.Rename(fs::path(L"\\\\?\\" + absolute.wstring()) / "x" / "store.7z"));
  EXPECT_EQ(ReadFile(absolute / "x" / "store.7z").substr(4092), "tail");
}
#endif

TEST_F(TargetFileTest, PositionedWritesFromThreads) {
  const fs::path tmp = dir_ / "f.varlo";
  ASSERT_TRUE(varlo::TargetFile::Create(tmp, 4 * 4096));
  varlo::TargetFile file(tmp);
  ASSERT_TRUE(file.Open());
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&file, t] {
      const std::string block(1024, static_cast<char>('a' + t));
      // Going down, a thread's next offset lies below where its last write ended, so Write cannot
      // simply carry on and has to seek. Thread 1 writes at 7168, 6144, 5120, 4096.
      for (int i = 3; i >= 0; --i) EXPECT_EQ(file.Write(t * 4096 + i * 1024, block.data(), 1024), 1024);
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(file.Write(-1, "x", 1), 0);
  EXPECT_EQ(file.Write(0, nullptr, 1), 0);
  EXPECT_EQ(file.Length(), 4 * 4096);
  file.Close();
  const std::string content = ReadFile(tmp);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(content.substr(t * 4096, 4096), std::string(4096, static_cast<char>('a' + t)));
  // After Close the stream is null, and Write answers 0 instead of opening the file again.
  EXPECT_EQ(file.Write(0, "x", 1), 0);  // closed
}

TEST_F(TargetFileTest, RenameReplacesTheTarget) {
  fs::create_directories(dir_);
  const fs::path tmp = dir_ / "t.bin.varlo", target = dir_ / "t.bin";
  // The target already exists with other content, so the rename has to replace it.
  std::ofstream(target) << "old";
  ASSERT_TRUE(varlo::TargetFile::Create(tmp, 3));
  varlo::TargetFile file(tmp);
  ASSERT_TRUE(file.Open());
  file.Write(0, "new", 3);
  ASSERT_TRUE(file.Rename(target));
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_FALSE(fs::exists(tmp));
}

}  // namespace
