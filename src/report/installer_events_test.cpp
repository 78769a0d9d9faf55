#include "report/installer_events.h"

#include <gtest/gtest.h>

namespace {

TEST(InstallErrorEvent, CarriesTheRunsErrorRecord) {
  report::InstallError e;
  e.current_component = "client";
  e.error_code = 3;
  // Slots 1 and 2 keep their defaults, to show that unset details are still present as "0".
  e.detail_code[0] = 5;
  e.detail_code[3] = -12;
  e.error_message[0] = "Setup.exe";
  e.error_message[2] = "第三";
  e.duration_ticks = 123'456'789;  // 12.3456789 s
  const auto p = report::InstallErrorParams(e);
  const std::map<std::string, std::string> expected{
      {"page_id", "popup_install"}, {"card_id", "installing_card"}, {"current_component", "client"},
      {"error_code", "3"}, {"detail_code_0", "5"}, {"detail_code_1", "0"}, {"detail_code_2", "0"},
      {"detail_code_3", "-12"}, {"error_message", "Setup.exe"}, {"error_message_1", ""},
      {"error_message_2", "第三"}, {"duration_time", "12345"}};
  // Comparing whole maps makes an extra or missing key fail too.
  EXPECT_EQ(p, expected);
}

TEST(InstallErrorEvent, SdkWindowRunsUseTheSdkPage) {
  report::InstallError e;
  e.install_ui = base::InstallUi::kSdkWindow;
  EXPECT_EQ(report::InstallErrorParams(e).at("page_id"), "popup_sdk_install");
  e.install_ui = static_cast<base::InstallUi>(2);  // a number no window has
  EXPECT_EQ(report::InstallErrorParams(e).at("page_id"), "popup_install");
}

}  // namespace
