#include "services/oem_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
const std::string kDeviceId = "5d41402abc4b2a76b9719d911017c592";

class OemTableTest : public testing::Test {
 protected:
  void SetUp() override { db_ = test_support::FreshTestDir("zv_oem_table_") / "db"; }
  void TearDown() override { fs::remove_all(db_.parent_path()); }
  fs::path Db() const { return db_; }
  fs::path db_;
};

TEST_F(OemTableTest, UpdateInfoCache) {
  oem::OemTable table(Db(), kDeviceId);
  EXPECT_FALSE(table.GetUpdateInfo(3101));
  data::ClientUpdateInfo info{"5.3.0.0", std::nullopt, {{1024, 2, "engine", "https://h/e.7z", "m5", "5.3.0.0"}}};
  ASSERT_TRUE(table.PutUpdateInfo(3101, info));
  const auto back = table.GetUpdateInfo(3101);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->exp_id);
  EXPECT_EQ(back->components.at(0).name, "engine");
  EXPECT_EQ(table.Get("oem.channel.client_update_info.3101")->value,
            R"({"components":[{"md5":"m5","name":"engine","size":1024,"type":2,"url":"https://h/e.7z","version":"5.3.0.0"}],"version":"5.3.0.0"})");
  EXPECT_FALSE(table.GetUpdateInfo(3102));
  ASSERT_TRUE(table.Set({oem::OemTable::UpdateInfoKey(7), "{broken", false, ""}));
  EXPECT_FALSE(table.GetUpdateInfo(7));
}

TEST_F(OemTableTest, CorruptFileBehavesAsEmpty) {
  fs::create_directories(Db());
  std::ofstream(Db() / "OTable.db", std::ios::binary) << std::string(4096, 'x');
  oem::OemTable table(Db(), kDeviceId);
  EXPECT_FALSE(table.is_open());
  EXPECT_FALSE(table.GetUpdateInfo(3101));
  EXPECT_FALSE(table.PutUpdateInfo(3101, {"1", std::nullopt, {}}));
  table.Remove("anything");
}

}  // namespace
