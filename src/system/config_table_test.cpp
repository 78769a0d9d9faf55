#include "system/config_table.h"
#include "system/install_state_table.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

#include <filesystem>
#include <fstream>

#include <SQLiteCpp/SQLiteCpp.h>

#include "base/xxtea.h"

namespace {

namespace fs = std::filesystem;
// The encipher test opens one file under this id and then under another, so the two must differ.
const std::string kDeviceId = "5d41402abc4b2a76b9719d911017c592";

class StoresTest : public testing::Test {
 protected:
  void SetUp() override {
    // Only the root is prepared here; the folder Db() names does not exist until a table or a test
    // creates it.
    root_ = test_support::FreshTestDir("zv_stores_");
  }
  // Tables are locals of the test bodies, so their files are closed before this removal runs.
  void TearDown() override { fs::remove_all(root_); }
  fs::path Db() const { return root_ / "ZentrovaData" / "db"; }
  fs::path root_;
};

TEST_F(StoresTest, MissingFolderIsCreatedAndSetTwiceKeepsOneRow) {
  config_table::ConfigTable table(Db() / "Configs.db", kDeviceId);
  ASSERT_TRUE(table.is_open());
  EXPECT_TRUE(fs::is_directory(Db()));
  const std::string key = "quillon.com.game.fetcher.cache.app_detail";
  ASSERT_TRUE(table.Set({key, R"({"v":1})", false, ""}));
  ASSERT_TRUE(table.Set({key, R"({"v":2})", false, ""}));
  EXPECT_EQ(table.Get(key)->value, R"({"v":2})");

  // WAL mode is recorded in the database file, so this separate connection can see the mode the
  // table chose.
  SQLite::Database check((Db() / "Configs.db").string(), SQLite::OPEN_READONLY);
  EXPECT_EQ(check.execAndGet("SELECT count(*) FROM configs").getInt(), 1);
  EXPECT_EQ(check.execAndGet("PRAGMA journal_mode").getString(), "wal");

  table.Remove(key);
  EXPECT_FALSE(table.Get(key));
  EXPECT_FALSE(table.Get(""));
}

// Get gives back the plain text while the column on disk holds Base64 of enciphered bytes. The
// 27-byte secret is no whole number of 4-byte words, so the size checks also cover padding.
TEST_F(StoresTest, EncipheredColumnRoundTrip) {
  config_table::ConfigTable table(Db() / "Configs.db", kDeviceId);
  const std::string secret = R"({"token":"abc","n":[1,2,3]})";
  ASSERT_TRUE(table.Set({"k", "v", true, secret}));
  const auto row = table.Get("k");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->encrypt);
  EXPECT_EQ(row->json_data, secret);

  SQLite::Database check((Db() / "Configs.db").string(), SQLite::OPEN_READONLY);
  const std::string stored = check.execAndGet("SELECT json_data FROM configs WHERE key='k'").getString();
  EXPECT_EQ(stored.find("token"), std::string::npos);
  const auto raw = base::Base64Decode(stored);
  ASSERT_TRUE(raw) << stored;
  EXPECT_EQ(raw->size() % 4, 0u);
  EXPECT_GE(raw->size(), 8u);

  // Same file, different device id: the row is still found, but its json_data no longer deciphers
  // to the secret.
  config_table::ConfigTable other_machine(Db() / "Configs.db", "ffffffffffffffffffffffffffffffff");
  EXPECT_NE(other_machine.Get("k")->json_data, secret);
}

TEST_F(StoresTest, InstallStates) {
  config_table::InstallStateTable table(Db());
  ASSERT_TRUE(table.Put("com.game", {{"state", 1}, {"progress", 10}}));
  ASSERT_TRUE(table.Put("com.game", {{"state", 2}, {"progress", 100}}));
  // The second Put supersedes the first, and dump() lists progress before state because the keys
  // are sorted.
  EXPECT_EQ(table.Get("com.game")->dump(), R"({"progress":100,"state":2})");
  EXPECT_FALSE(table.Get("com.other"));
}

}  // namespace
