#include "config/global_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <fstream>
#include <thread>

#include "base/long_path.h"
#include "base/remove_tree.h"
#include "base/text.h"
#include "config/config_block.h"
#include "config/config_test_support.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

using config::testing::ConfigWithArgs;
using config::testing::WriteFakeExe;

TEST(InitInstallConfig, BlockThenOptionsWin) {
  const auto exe = WriteFakeExe("zv_block.exe", config::BuildConfigBlock(
      R"({"channel_id":3101,"install_mode":0,"app_id":"com.a","create_desktop_link":true})"));
  auto c = ConfigWithArgs({L"--mode=2", L"--force-channel", L"77", L"--app-id=com.b"});
  config::InitInstallConfig(c, exe);
  EXPECT_EQ(c.channel_id, 3101u);
  EXPECT_EQ(c.app_id, "com.a");
  config::ParseCmd(c);
  EXPECT_EQ(c.channel_id, 77u);
  EXPECT_EQ(c.install_mode, base::InstallMode::kSilent);
  EXPECT_EQ(c.app_id, "com.b");
  EXPECT_EQ(c.create_desktop_link, 1);
  EXPECT_FALSE(c.show_install_tips);
  fs::remove(exe);
}

TEST(InitInstallConfig, FromSourceReplacesTheBlock) {
  const auto exe = WriteFakeExe("zv_from.exe", config::BuildConfigBlock(R"({"channel_id":3101})"));
  auto c = ConfigWithArgs({L"--from-source={\"channel_id\":42}"});
  config::InitInstallConfig(c, exe);
  EXPECT_EQ(c.channel_id, 42u);
  EXPECT_EQ(c.install_source, R"({"channel_id":42})");

  auto bad = ConfigWithArgs({L"--from-source={not json"});
  config::InitInstallConfig(bad, exe);
  EXPECT_EQ(bad.channel_id, 2000u);  // defaults, although the block is valid
  fs::remove(exe);
}

TEST(InitInstallConfig, BadBlockOrTypeKeepsEveryDefault) {
  // The 12-byte fake body is shorter than the 40-byte trailer, so the read fails before the magic
  // is compared.
  const auto no_block = WriteFakeExe("zv_none.exe", "");
  auto c = ConfigWithArgs({});
  config::InitInstallConfig(c, no_block);
  EXPECT_EQ(c.channel_id, 2000u);
  EXPECT_TRUE(c.install_source.empty());
  EXPECT_EQ(c.create_start_menu_link, 1);

  // A boolean for install_mode rejects the whole configuration, so the valid channel_id 9 is
  // dropped too.
  const auto typed = WriteFakeExe("zv_typed.exe", config::BuildConfigBlock(R"({"channel_id":9,"install_mode":true})"));
  auto t = ConfigWithArgs({});
  config::InitInstallConfig(t, typed);
  EXPECT_EQ(t.channel_id, 2000u);  // nothing half-applied
  EXPECT_EQ(t.install_source, R"({"channel_id":9,"install_mode":true})");
  fs::remove(no_block);
  fs::remove(typed);
}

// Started from a folder deeper than 260 characters, the installer still
// reads its configuration; a file that cannot be opened at all is said, not
// taken for an installer without one.
TEST(InitInstallConfig, AnInstallerDeeperThanTwoHundredSixtyCharactersReadsItsBlock) {
  const fs::path root = test_support::FreshTestDir("zv_deep_exe_");
  fs::path folder = root;
  while (folder.wstring().size() < 300) folder /= std::string(40, 'd');
  fs::create_directories(base::LongPathForm(folder));
  const fs::path exe = folder / "ZentrovaInstaller.exe";
  std::ofstream(base::LongPathForm(exe), std::ios::binary)
      << "MZ fake body" << config::BuildConfigBlock(R"({"channel_id":3101,"app_id":"com.a"})");
  auto c = ConfigWithArgs({});
  config::InitInstallConfig(c, exe);
  EXPECT_EQ(c.channel_id, 3101u);
  EXPECT_EQ(c.install_source, R"({"channel_id":3101,"app_id":"com.a"})");
  EXPECT_FALSE(c.own_file_unreadable);

  auto missing = ConfigWithArgs({});
  config::InitInstallConfig(missing, folder / "gone.exe");
  EXPECT_TRUE(missing.own_file_unreadable);
  EXPECT_EQ(missing.channel_id, 2000u);

  const auto no_block = WriteFakeExe("zv_unstamped.exe", "");
  auto unstamped = ConfigWithArgs({});
  config::InitInstallConfig(unstamped, no_block);
  EXPECT_FALSE(unstamped.own_file_unreadable) << "an installer without a block is a plain one";
  fs::remove(no_block);
  EXPECT_TRUE(base::RemoveTree(root));
}

TEST(InitInstallConfig, PseudoProtocolIsCutAndCarouselBuilt) {
  const std::string url = "Zentrova://open?rid=7&from=site";
  const std::string json = R"({"client_pseudo_protocol":")" + url + R"(","carousel_image_url":["u1","u2"]})";
  const auto exe = WriteFakeExe("zv_pp.exe", config::BuildConfigBlock(json));
  auto c = ConfigWithArgs({});
  config::InitInstallConfig(c, exe);
  // Only the URL text goes; its quotes stay, so the JSON remains well formed.
  EXPECT_EQ(c.install_source, R"({"client_pseudo_protocol":"","carousel_image_url":["u1","u2"]})");
  EXPECT_EQ(c.from_source, c.install_source);
  ASSERT_EQ(c.carousel_images.size(), 2u);
  EXPECT_EQ(c.carousel_images[1].url, "u2");
  EXPECT_FALSE(c.carousel_images[1].ready);
  fs::remove(exe);
}

TEST(ParseCmd, TipsFlagAndUntouchedMembers) {
  auto c = ConfigWithArgs({L"--show-install-tips=0", L"--download-directory=D:\\dl", L"--install-action", L"1"});
  c.component_dir = L"C:\\ZentrovaData\\Component";
  c.show_install_tips = true;
  config::ParseCmd(c);
  EXPECT_FALSE(c.show_install_tips);
  EXPECT_EQ(c.component_dir, L"D:\\dl");
  EXPECT_EQ(c.install_action, base::InstallAction::kDownloadOnly);
  EXPECT_EQ(c.pullup_type, 1);  // not given: default stays
}

TEST(ShouldPullUpApp, Rules) {
  config::GlobalConfig c;
  EXPECT_FALSE(config::ShouldPullUpApp(c));
  c.app_id = "com.game";
  EXPECT_TRUE(config::ShouldPullUpApp(c));
  c.app_pullup_type = 2;
  EXPECT_FALSE(config::ShouldPullUpApp(c));
  // Back to a type that allows the pull-up, so the refusals below can come from the prefix alone.
  c.app_pullup_type = 0;
  // The bare prefix with nothing after it already counts as an install page.
  c.app_id = "com.zevadava.install.";
  EXPECT_FALSE(config::ShouldPullUpApp(c));
  c.app_id = "com.zevadava.install.123";
  EXPECT_FALSE(config::ShouldPullUpApp(c));
}

// The app-install mode is the configuration's flag, not the presence of an
// app id: an app id alone installs the product and hands the app over at the
// end, without waiting for the store.
TEST(AppInstallModeOn, TheFlagAloneDecides) {
  struct Case {
    std::vector<std::wstring> args;
    std::string app_id;
    bool on;
  };
  const Case cases[] = {
      {{}, "com.game", false},
      {{L"--app-install-mode=1"}, "com.game", true},
      {{L"--app-install-mode=1"}, "", true},
      {{L"--app-install-mode=0"}, "com.game", false},
      {{L"--app-install-mode=2"}, "com.game", false},
  };
  for (const Case& k : cases) {
    auto c = ConfigWithArgs(k.args);
    c.app_id = k.app_id;
    config::ParseCmd(c);
    EXPECT_EQ(config::AppInstallModeOn(c), k.on) << (k.args.empty() ? "no option" : base::WideToUtf8(k.args[0]))
                                                 << " app " << k.app_id;
  }
}

// The experiment id is set by the install thread while the window's and IPC
// threads build reports from it: a reader sees one whole value or the other,
// never one being rewritten (which, read as a bare string, tears or reads
// freed memory).
TEST(GlobalConfig, ExperimentIdIsReadWholeWhileItIsWritten) {
  config::GlobalConfig c;
  const std::string a(40, 'a'), b(4000, 'b');
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) c.exp_id.Set(i % 2 == 0 ? a : b);
    done = true;
  });
  int torn = 0;
  while (!done) {
    const std::string seen = c.exp_id.Get();
    if (!seen.empty() && seen != a && seen != b) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  const config::GlobalConfig copy = c;  // the record stays copyable
  EXPECT_EQ(copy.exp_id.Get(), b);
}

}  // namespace
