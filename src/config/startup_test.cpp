#include "config/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/memory_registry_store.h"
#include "config/config_block.h"
#include "config/config_test_support.h"

namespace {

namespace fs = std::filesystem;
using base::Hive;
using base::ProductPaths;

class StartupTest : public testing::Test {
 protected:
  fs::path Exe(const std::string& json) {
    // One file per test: ctest runs tests of this program in parallel.
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    return config::testing::WriteFakeExe("zv_startup_" + name + ".exe", config::BuildConfigBlock(json));
  }
  config::GlobalConfig WithArgs(std::vector<std::wstring> args) {
    return config::testing::ConfigWithArgs(std::move(args));
  }
  config::InitContext Context(const fs::path& exe, bool installed) {
    // The null drive probe makes Init skip the directory choice, so results do not depend on the
    // host's drives. The context points at the fixture's paths_ and must not outlive it.
    return {exe, &paths_, nullptr, [installed] { return installed; }};
  }
  base::MemoryRegistryStore reg_;
  // Built from reg_, so it has to be declared after it: members are constructed in declaration
  // order.
  ProductPaths paths_{reg_, {}, false};
};

TEST_F(StartupTest, FirstInstallWritesForcedChannelAndSource) {
  auto c = WithArgs({L"--force-channel=123"});
  config::Init(c, Context(Exe(R"({"channel_id":3101})"), false));
  EXPECT_EQ(c.channel_id, 123u);
  EXPECT_EQ(reg_.ReadQword(Hive::kLocalMachine, ProductPaths::kProductKey, L"ChannelId", base::RegView::k64), 123u);
  // InstallSource keeps the block's own text, with 3101, although the command line changed the
  // channel to 123.
  EXPECT_EQ(reg_.ReadString(Hive::kLocalMachine, ProductPaths::kProductKey, L"InstallSource", base::RegView::k64),
            L"{\"channel_id\":3101}");
}

TEST_F(StartupTest, SupplyIdWinsAndInstalledMachinesAreLeftAlone) {
  // Stored in the 32-bit view because that is the view Init reads SupplyId from.
  reg_.Set(Hive::kLocalMachine, ProductPaths::kCompanionKey, L"SupplyId", std::uint32_t{55}, base::RegView::k32);
  auto c = WithArgs({});
  config::Init(c, Context(Exe(R"({"channel_id":3101})"), false));
  EXPECT_EQ(reg_.ReadQword(Hive::kLocalMachine, ProductPaths::kProductKey, L"ChannelId", base::RegView::k64), 55u);

  // A fresh store is needed here: reg_ already holds values, so it could not show that nothing was
  // written.
  base::MemoryRegistryStore other;
  ProductPaths other_paths{other, {}, false};
  auto d = WithArgs({});
  config::Init(d, {Exe("{}"), &other_paths, nullptr, [] { return true; }});
  EXPECT_TRUE(other.values.empty());
}

TEST_F(StartupTest, ChannelKeepsLow32BitsAndRidComesFromTheUrl) {
  // This URL replaces the one in the block (rid 7), and the later of its two rid parameters wins,
  // giving 9.
  auto c = WithArgs({L"--pseudo-protocol=Zentrova://open?rid=1&x=y&rid=9"});
  // 4294967297 is 2^32 + 1, so the low 32 bits are 1.
  config::Init(c, Context(Exe(R"({"channel_id":4294967297,"client_pseudo_protocol":"Zentrova://a?rid=7"})"), false));
  EXPECT_EQ(reg_.ReadQword(Hive::kLocalMachine, ProductPaths::kProductKey, L"ChannelId", base::RegView::k64), 1u);
  EXPECT_EQ(c.rid, "9");
  // An empty value makes no parameter entry, so rid ends up empty.
  auto e = WithArgs({L"--pseudo-protocol=Zentrova://open?rid="});
  config::Init(e, Context(Exe("{}"), true));
  EXPECT_EQ(e.rid, "");
}

TEST_F(StartupTest, PreRegistry) {
  auto c = WithArgs({});
  c.install_dir = L"D:\\Program Files\\Corvell\\Zentrova";
  c.data_dir = L"C:\\ZentrovaData";
  ASSERT_TRUE(config::SetPreRegistry(c, paths_));
  EXPECT_EQ(paths_.InstallPath(), c.install_dir);
  EXPECT_EQ(reg_.ReadQword(Hive::kCurrentUser, ProductPaths::KeyPath(1), L"BrandCode", base::RegView::k64), 0u);
  // From here on writes to the product key fail, so the very first write, InstallPath, ends the
  // chain.
  reg_.failing_keys.insert(ProductPaths::kProductKey);
  EXPECT_FALSE(config::SetPreRegistry(c, paths_));  // the task records exit code 4
}

TEST_F(StartupTest, PostRegistryClientTypeRule) {
  auto read = [&](Hive h) {
    return reg_.ReadQword(h, ProductPaths::kProductKey, L"ClientType", base::RegView::k64);
  };
  auto c = WithArgs({});
  c.quillon_main_version = "5.3.0.0";
  ASSERT_TRUE(config::SetPostRegistry(c, paths_, {1, 2, 3}));
  EXPECT_EQ(read(Hive::kLocalMachine), 0u);
  EXPECT_EQ(read(Hive::kCurrentUser), 0u);
  ASSERT_TRUE(config::SetPostRegistry(c, paths_, {1, 2}));
  EXPECT_EQ(read(Hive::kCurrentUser), 1u);
  EXPECT_EQ(paths_.Version(0), L"5.3.0.0");

  c.client_type = 5;  // configured, but HKCU already has one: left alone
  ASSERT_TRUE(config::SetPostRegistry(c, paths_, {}));
  EXPECT_EQ(read(Hive::kCurrentUser), 1u);
  // With no registered type left, the configured 5 is written to both hives.
  reg_.values.clear();
  ASSERT_TRUE(config::SetPostRegistry(c, paths_, {}));
  EXPECT_EQ(read(Hive::kCurrentUser), 5u);
  EXPECT_EQ(read(Hive::kLocalMachine), 5u);

  reg_.failing_keys.insert(ProductPaths::kProductKey);
  EXPECT_FALSE(config::SetPostRegistry(c, paths_, {}));  // the task records exit code 4
}

TEST_F(StartupTest, OemCounterOncePerProcess) {
  // Starting from 8, "avr" adds 1 to give 9; if "prx" counted too, the result would be 11. An
  // earlier MarkOemCounter call in the same process would use up the once flag and leave 8.
  reg_.Set(Hive::kLocalMachine, ProductPaths::kProductKey, L"OemCounter", std::uint64_t{8});
  config::MarkOemCounter(paths_, "avr");
  config::MarkOemCounter(paths_, "prx");
  EXPECT_EQ(paths_.ReadQword(Hive::kLocalMachine, ProductPaths::kProductKey, L"OemCounter", 0), 9u);
}

}  // namespace
