#include "base/file_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(RemoveAllWithRetry, RemovesTreesFilesAndNothing) {
  const fs::path root = fs::temp_directory_path() / ("zv_remove_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(root / "a" / "b");
  std::ofstream(root / "a" / "b" / "f.txt") << "x";
  std::ofstream(root / "top.txt") << "y";
  EXPECT_TRUE(base::RemoveAllWithRetry(root));
  EXPECT_FALSE(fs::exists(root));

  // A sibling of root, which no longer exists at this point.
  std::ofstream(root.string() + ".file") << "z";
  EXPECT_TRUE(base::RemoveAllWithRetry(root.string() + ".file"));
  EXPECT_FALSE(fs::exists(root.string() + ".file"));

  // Even the parent folder is gone here; nothing to remove counts as success.
  EXPECT_TRUE(base::RemoveAllWithRetry(root / "never_existed"));
}

}  // namespace
