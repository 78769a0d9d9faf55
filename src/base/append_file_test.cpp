#include "base/append_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(AppendFile, AppendsAcrossOpens) {
  const fs::path dir = test_support::FreshTestDir("zv_append_");
  const fs::path log = dir / "quillon_install.log";
  {
    base::AppendFile f;
    ASSERT_TRUE(f.Open(log));
    EXPECT_TRUE(f.Write("one\n"));
  }
  // A second object on the same path has to keep the first one's line.
  base::AppendFile f;
  ASSERT_TRUE(f.Open(log));
  EXPECT_TRUE(f.Write("two\n"));
  f.Close();
  EXPECT_FALSE(f.is_open());
  // Writing after Close must fail and leave the file unchanged, as the comparison below confirms.
  EXPECT_FALSE(f.Write("closed"));
  EXPECT_EQ(test_support::ReadFile(log), "one\ntwo\n");
  EXPECT_FALSE(base::AppendFile().Open(dir));  // a folder is no log
  fs::remove_all(dir);
}

#ifndef _WIN32
// A link planted at the log's name: nothing is appended to its target.
TEST(AppendFile, ALinkAtTheNameIsRefused) {
  const fs::path dir = test_support::FreshTestDir("zv_append_");
  std::ofstream(dir / "victim") << "precious";
  fs::create_symlink(dir / "victim", dir / "quillon_install.log");
  base::AppendFile f;
  EXPECT_FALSE(f.Open(dir / "quillon_install.log"));
  // The refusal alone is not enough; the link's target must be unchanged too.
  EXPECT_EQ(test_support::ReadFile(dir / "victim"), "precious");
  fs::remove_all(dir);
}
#endif

}  // namespace
