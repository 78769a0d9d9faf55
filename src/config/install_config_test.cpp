#include "config/install_config.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseInstallConfig, EmptyObjectGivesDefaults) {
  const auto r = config::ParseInstallConfig("{}");
  ASSERT_TRUE(r.config);
  EXPECT_EQ(r.config->channel_id, 2000u);
  EXPECT_EQ(r.config->client_type, -1);
  EXPECT_EQ(r.config->pullup_type, 1);
  EXPECT_EQ(r.config->create_desktop_link, 1);
  EXPECT_EQ(r.config->version, "1.0.0.0");
  EXPECT_FALSE(r.config->report_info);
}

TEST(ParseInstallConfig, FullBlock) {
  const auto r = config::ParseInstallConfig(R"({
    "channel_id": 3101, "build_id": 7.9, "source_trace": "t", "version": "2.1.0.5",
    "client_type": 2, "quillon_main_version": "5.0.1.1", "app_type": 1, "app_id": "com.game",
    "display_name": "G", "auto_start_market": false, "create_desktop_link": true,
    "create_start_menu_link": 0, "show_tray_icon": 2, "client_pseudo_protocol": "Zentrova://x?rid=7",
    "carousel_image_url": ["http://a/1.png", "http://a/2.png"], "install_mode": 2, "pullup_type": 3,
    "app_pullup_type": 2, "install_priority": 1, "report_info": {"k": [1]}, "oem_type": "ignored"})");
  ASSERT_TRUE(r.config) << r.error;
  const auto& c = *r.config;
  EXPECT_EQ(c.channel_id, 3101u);
  EXPECT_EQ(c.build_id, 7u);
  EXPECT_EQ(c.version, "2.1.0.5");
  EXPECT_EQ(c.client_type, 2);
  EXPECT_EQ(c.auto_start_market, 0);
  EXPECT_EQ(c.create_desktop_link, 1);
  EXPECT_EQ(c.create_start_menu_link, 0);
  EXPECT_EQ(c.show_tray_icon, 2);
  EXPECT_EQ(c.carousel_image_url.size(), 2u);
  EXPECT_EQ(c.install_mode, base::InstallMode::kSilent);
  EXPECT_EQ(c.app_pullup_type, 2);
  ASSERT_TRUE(c.report_info);
  EXPECT_EQ(c.report_info->dump(), R"({"k":[1]})");
}

TEST(ParseInstallConfig, TypeRulesRejectTheWholeBlock) {
  const std::string bad[] = {
      "",                                        // empty text
      "{\"channel_id\": 1",                      // truncated
      "{\"install_mode\": true}",                // enumerations take numbers only
      "{\"channel_id\": true}",                  // so do 64-bit members
      "{\"channel_id\": \"3101\"}",
      "{\"app_id\": 5}",
      "{\"create_desktop_link\": \"1\"}",
      "{\"carousel_image_url\": \"http://a\"}",
      "{\"carousel_image_url\": [\"ok\", 3]}",
      "{\"channel_id\": 1e300}",                 // no integer value
      "{\"channel_id\": -1.5}",
      "{\"channel_id\": -1}",                    // refused as the option refuses it
      // Nested past the parser's limit (deep enough to overflow the stack
      // when copied, had it been accepted).
      "{\"report_info\": " + std::string(20000, '[') + std::string(20000, ']') + "}",
  };
  // Streaming the text names the failing case, since all of them share these two checks.
  for (const std::string& text : bad) {
    const auto r = config::ParseInstallConfig(text);
    EXPECT_FALSE(r.config) << text;
    EXPECT_FALSE(r.error.empty()) << text;
  }
}

// Valid JSON that is not an object counts as having no members, so the defaults come back without
// an error.
TEST(ParseInstallConfig, NonObjectJsonHasNoKeys) {
  const auto r = config::ParseInstallConfig("[1, 2]");
  ASSERT_TRUE(r.config);
  EXPECT_EQ(r.config->channel_id, 2000u);
}

// The list the stamping tool checks against is the list the parser reads:
// a member given an object, which no member but report_info takes, is
// refused by name.
TEST(InstallConfigMembers, EveryListedMemberIsRead) {
  for (std::string_view member : config::InstallConfigMembers()) {
    const std::string text = "{\"" + std::string(member) + "\":{\"x\":1}}";
    const auto r = config::ParseInstallConfig(text);
    if (member == "report_info") {
      ASSERT_TRUE(r.config);
      EXPECT_EQ(r.config->report_info, (nlohmann::json{{"x", 1}}));
    } else {
      EXPECT_FALSE(r.config) << member;
      EXPECT_NE(r.error.find("[" + std::string(member) + "]"), std::string::npos) << r.error;
    }
  }
}

TEST(CheckInstallConfigText, RefusesWhatTheInstallerWouldNotTake) {
  struct Case {
    const char* text;
    std::string error;  // empty: taken
    std::vector<std::string> unknown;
  };
  const Case cases[] = {
      {R"({"channel_id":3101,"app_id":"com.a"})", "", {}},
      {"{}", "", {}},
      {R"({"channel_id":3101,"chanel_id":3102,"extra":[1]})", "", {"chanel_id", "extra"}},
      {"channel_id=3101", "the block is not JSON", {}},
      {R"({"channel_id":3101)", "the block is not JSON", {}},
      {"", "the block is not JSON", {}},
      {"[1, 2]", "the block must be a JSON object, but is array", {}},
      {"3101", "the block must be a JSON object, but is number", {}},
      {R"({"channel_id":"3101"})", "[channel_id] type must be number, but is string", {}},
      {R"({"app_id":42})", "[app_id] type must be string, but is number", {}},
      {R"({"create_desktop_link":"yes"})", "[create_desktop_link] type must be number, but is string", {}},
      {R"({"carousel_image_url":"https://a/1.png"})", "[carousel_image_url] type must be array, but is string", {}},
  };
  for (const Case& c : cases) {
    const config::InstallConfigCheck check = config::CheckInstallConfigText(c.text);
    EXPECT_EQ(check.error, c.error) << c.text;
    EXPECT_EQ(check.unknown_members, c.unknown) << c.text;
  }
}

}  // namespace
