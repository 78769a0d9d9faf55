/*
 * Checks when RequestCompInfo answers from the cache and when it asks the service. The service is
 * a callback that counts its calls, so an unchanged count means a cached answer. Runs with
 * sdk_product set read and fill the cache; runs without it do neither.
 */
#include "install/comp_info.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include <filesystem>

namespace {

namespace fs = std::filesystem;

class CompInfoTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::FreshTestDir("zv_comp_info_");
  }
  void TearDown() override { fs::remove_all(dir_); }
  install::UpdateInfoRequest Server(std::optional<data::ClientUpdateInfo> answer) {
    return [this, answer] {
      ++requests_;
      return services::UpdateInfoResult{answer, answer ? 0 : 1, {}};
    };
  }
  fs::path dir_;
  int requests_ = 0;
  const data::ClientUpdateInfo release_{"5.3.0.0", std::nullopt, {{1, 2, "engine", "u", "m", "1"}}};
};

TEST_F(CompInfoTest, SdkRunsUseAndFillTheCache) {
  oem::OemTable cache(dir_, "k");
  config::GlobalConfig c;
  c.channel_id = 3101;
  c.sdk_product = "game-sdk";
  ASSERT_TRUE(install::RequestCompInfo(c, &cache, Server(release_)));
  EXPECT_EQ(requests_, 1);
  ASSERT_TRUE(cache.GetUpdateInfo(3101));
  // This service would fail, so a release can only come from the cache.
  const auto again = install::RequestCompInfo(c, &cache, Server(std::nullopt));
  ASSERT_TRUE(again);  // no request at all
  EXPECT_EQ(requests_, 1);
  EXPECT_EQ(again.info->version, "5.3.0.0");
  EXPECT_EQ(again.exit_code, 0);
}

TEST_F(CompInfoTest, OtherRunsAlwaysAskAndNeverCache) {
  oem::OemTable cache(dir_, "k");
  // Filled for the same channel, so the failure below shows the cached release being ignored.
  cache.PutUpdateInfo(3101, release_);
  config::GlobalConfig c;
  c.channel_id = 3101;
  const auto failed = install::RequestCompInfo(c, &cache, Server(std::nullopt));
  EXPECT_FALSE(failed);  // failed request, cache not used
  EXPECT_EQ(failed.exit_code, 1);  // the service's code reaches the task
  EXPECT_EQ(requests_, 1);
  // A channel without an entry, so anything found afterwards would have been stored by this run.
  c.channel_id = 3102;
  ASSERT_TRUE(install::RequestCompInfo(c, &cache, Server(release_)));
  EXPECT_FALSE(cache.GetUpdateInfo(3102));
}

}  // namespace
