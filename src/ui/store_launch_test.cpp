/*
 * Tests the store hand-over on a recorder in place of the process list, the IPC send and the
 * shell. They cover URL encoding, the values taken from the install JSON, the exact URL templates,
 * the choice between packet and cold start, and the quoting of the command line. Packets and
 * starts are collected in order, so a test can check both what was sent and what was not tried.
 */
#include "ui/store_launch.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace {

using nlohmann::json;

struct Recorder {
  bool running = false;
  bool delivers = true;
  std::uint32_t start_result = 0;
  std::vector<ipc::IpcPacket> sent;
  std::vector<std::pair<std::wstring, std::wstring>> started;

  // The callbacks hold a pointer to this recorder, which must outlive the environment. Each call
  // builds a new one over the same lists, so results from several launches add up.
  ui::StoreLaunchEnv Env() {
    ui::StoreLaunchEnv env;
    env.is_process_running = [this](const std::wstring& name) { return running && name == L"Zentrova.exe"; };
    env.send = [this](const ipc::IpcPacket& p) {
      // Recorded before the outcome is returned, so an attempt that is not delivered still shows
      // in the list.
      sent.push_back(p);
      return delivers;
    };
    env.shell_open = [this](const std::wstring& file, const std::wstring& params) {
      started.emplace_back(file, params);
      return start_result;
    };
    env.store_folder = L"C:\\Program Files\\Corvell\\Zentrova\\Application\\5.3.0.0";
    env.own_client_id = 10008;
    return env;
  }
};

config::GlobalConfig AppInstall() {
  config::GlobalConfig c;
  c.channel_id = 3101;
  c.app_id = "com.game.one";
  c.app_type = 2;
  c.client_type = 0;
  // The nested object lets one configuration feed the raw member texts and the channel inside
  // extra_info.
  c.install_source = R"({"channel_id":3101,"extra_info":{"apk_channel":"abc","x":1},"report_info":{"src":"web"}})";
  return c;
}

TEST(StoreLaunch, UrlEncodeKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(ui::UrlEncode(""), "");
  EXPECT_EQ(ui::UrlEncode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(ui::UrlEncode(R"({"a":1, b})"), "%7B%22a%22%3A1%2C%20b%7D");
  // Encoding works on bytes, not characters: this one character takes three escapes.
  EXPECT_EQ(ui::UrlEncode("\xe6\x89\x8b/"), "%E6%89%8B%2F");
}

TEST(StoreLaunch, JsonDerivedValues) {
  config::GlobalConfig c = AppInstall();
  EXPECT_EQ(ui::GetExtraInfo(c), R"({"apk_channel":"abc","x":1})");
  EXPECT_EQ(ui::GetReportInfo(c), R"({"src":"web"})");
  EXPECT_EQ(ui::GetApkChannel(c), "abc");
  c.install_source = R"({"extra_info":"text","report_info":7})";
  EXPECT_EQ(ui::GetExtraInfo(c), R"("text")");  // a string keeps its quotes
  EXPECT_EQ(ui::GetReportInfo(c), "7");
  EXPECT_EQ(ui::GetApkChannel(c), "");
  // Empty text, broken JSON, an array and an object without the member must all end in the same
  // empty result.
  for (const char* text : {"", "{broken", "[1]", R"({"other":1})"}) {
    c.install_source = text;
    EXPECT_EQ(ui::GetExtraInfo(c), "") << text;
    EXPECT_EQ(ui::GetApkChannel(c), "") << text;
  }
}

TEST(StoreLaunch, UrlTemplates) {
  config::GlobalConfig c = AppInstall();
  Recorder r;
  r.running = true;
  ASSERT_TRUE(ui::LaunchStoreForApp(c, r.Env()));
  std::string url;
  ASSERT_TRUE(ui::LaunchAppInStore(c, r.Env(), url));
  EXPECT_EQ(url,
            "Zentrova://app/callAppAutoAdaptiveEnv?avr_downloader_channel_id=3101&pkgname=com.game.one&game_type=2"
            "&extra_info=%7B%22apk_channel%22%3A%22abc%22%2C%22x%22%3A1%7D&report_info=%7B%22src%22%3A%22web%22%7D"
            "&silent=0&app_pullup_type=0&client_type=0");
  // The two fields are separate: pullup_type 2 turns silent to 1, while app_pullup_type does not
  // appear in the window URL at all.
  c.pullup_type = 2;
  c.app_pullup_type = 2;
  ASSERT_TRUE(ui::ActivateStoreWindow(c, r.Env(), url));
  EXPECT_EQ(url, "Zentrova://client/windowActive?avr_downloader_channel_id=3101&report_info=%7B%22src%22%3A%22web%22%7D"
                 "&silent=1&client_type=0");
  // One packet for each of the three launches above; the first is read here because
  // LaunchStoreForApp hands no URL back.
  ASSERT_EQ(r.sent.size(), 3u);
  EXPECT_EQ(r.sent[0].data["content"],
            "Zentrova://app/installAndNoticeDownloader?avr_downloader_channel_id=3101&pkgname=com.game.one"
            "&game_type=2&apk_channel=abc&silent=1&client_type=0");
  // silent: pull-up type 2, else app-install mode.
  c.pullup_type = 1;
  c.app_pullup_type = 0;
  // With pull-up type 1 the silent flag depends on this priority alone, so it must still come out
  // as 1.
  c.install_priority = 1;
  ASSERT_TRUE(ui::LaunchAppInStore(c, r.Env(), url));
  EXPECT_NE(url.find("&silent=1&app_pullup_type=0&"), std::string::npos) << url;
}

TEST(StoreLaunch, RunningStoreGetsThePacketElseItIsStarted) {
  config::GlobalConfig c = AppInstall();
  // The quotes in the URL must reach the packet unchanged, since nothing is escaped on the IPC
  // path.
  c.client_pseudo_protocol = "Zentrova://app/open?x=\"1\"";
  {
    Recorder r;
    r.running = true;
    ui::LaunchStoreAfterInstall(c, r.Env());
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(r.sent[0].to, 40001);
    EXPECT_EQ(r.sent[0].from, 10008);
    EXPECT_EQ(r.sent[0].msg_id, 10003);
    EXPECT_EQ(r.sent[0].data, (json{{"content", c.client_pseudo_protocol}}));
    EXPECT_TRUE(r.started.empty());
  }
  {
    Recorder r;
    r.running = true;
    // The store runs but refuses the packet: the launch must still succeed, through one start of
    // the executable from the store folder.
    r.delivers = false;
    EXPECT_TRUE(ui::LaunchMarketEx(c, r.Env(), c.client_pseudo_protocol));
    ASSERT_EQ(r.started.size(), 1u);
    EXPECT_EQ(r.started[0].first, L"C:\\Program Files\\Corvell\\Zentrova\\Application\\5.3.0.0\\Zentrova.exe");
  }
  {
    Recorder r;  // not running: no packet at all
    // Any result other than 0 from the start makes the launch fail, and it is tried only once.
    r.start_result = 2;
    EXPECT_FALSE(ui::LaunchMarketEx(c, r.Env(), "Zentrova://x"));
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(r.started.size(), 1u);
  }
}

TEST(StoreLaunch, ColdStartCommandLine) {
  // Type 0 adds the silent option and type 1 below leaves it out. The options come in the sorted
  // order of the map, with a space after the last one.
  EXPECT_EQ(ui::StoreCommandLine("Zentrova://client/windowActive?a=1&b=2", 0),
            L"--from \"1002\" --pseudo-protocol \"Zentrova://client/windowActive?a=1&b=2\" --silent \"\" ");
  EXPECT_EQ(ui::StoreCommandLine("Zentrova://x", 1), L"--from \"1002\" --pseudo-protocol \"Zentrova://x\" ");
  // Each inner quote gains a backslash, and a backslash standing before a quote is doubled: "a\"
  // becomes \"a\\\" inside the outer quotes.
  EXPECT_EQ(ui::StoreCommandLine("Zentrova://q?v=\"a\\\"", 2),
            L"--from \"1002\" --pseudo-protocol \"Zentrova://q?v=\\\"a\\\\\\\"\" --silent \"\" ");
}

}  // namespace
