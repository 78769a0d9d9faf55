#include "report/ui_events.h"

#include <gtest/gtest.h>

#include "support/recording_sink.h"

#include <memory>
#include <vector>

namespace {

using test_support::RecordingSink;
using Recorded = test_support::RecordedEvent;

// Each test gets a new fixture and so an empty sink; TearDown puts the log line sink back, so
// later tests do not record into this one.
class UiEvents : public ::testing::Test {
 protected:
  void SetUp() override { report::SetEventSink(sink_); }
  void TearDown() override { report::SetEventSink(nullptr); }
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(UiEvents, LeavingTheInstallingCardCarriesErrorAndDurationOthersDoNot) {
  report::UiFacts f;
  f.error_code = 2;
  f.duration_ticks = 123'456'789;  // 12345 ms
  report::ReportCardEnd(f, "installing_card", false);
  // Two title buttons, then the feedback icon and label.
  ASSERT_EQ(sink_->events.size(), 4u);
  for (const Recorded& e : sink_->events) {
    EXPECT_EQ(e.code, "yq_imp_end");
    EXPECT_EQ(e.params.at("error_code"), "2");
    EXPECT_EQ(e.params.at("duration_time"), "12345");
    EXPECT_EQ(e.params.at("page_id"), "popup_install");
  }
  EXPECT_EQ(sink_->events[0].params.at("element_id"), "close_btn");
  EXPECT_EQ(sink_->events[3].params.at("element_id"), "feedback_label");
  // Emptied so that the counts and positions below start from zero.
  sink_->events.clear();
  report::ReportCardEnd(f, "install_start_card", true);
  ASSERT_EQ(sink_->events.size(), 6u);
  for (const Recorded& e : sink_->events) {
    EXPECT_EQ(e.params.count("duration_time"), 0u);
    EXPECT_EQ(e.params.at("legacy"), "1");
  }
  // Position 3 follows close_btn, mini_btn and install_btn; authorized was left false, hence
  // "disable".
  EXPECT_EQ(sink_->events[3].params.at("element_id"), "authorize_option");
  EXPECT_EQ(sink_->events[3].params.at("setup"), "disable");
}

TEST_F(UiEvents, SdkPageAndItsCards) {
  report::UiFacts f;
  f.install_ui = base::InstallUi::kSdkWindow;
  f.authorized = true;
  report::ReportCardEnd(f, "install_start_card", false);
  report::ReportCardEnd(f, "custom_install_card", false);  // not a card of that window
  ASSERT_EQ(sink_->events.size(), 5u);
  for (const Recorded& e : sink_->events) EXPECT_EQ(e.params.at("page_id"), "popup_sdk_install");
  EXPECT_EQ(sink_->events[2].params.at("setup"), "enable");
}

TEST_F(UiEvents, QuitBoxConfirmCarriesDurationItsCancelDoesNot) {
  report::UiFacts f;
  f.error_code = 0;
  // 20000 ticks of 100 ns are 2 ms.
  f.duration_ticks = 20'000;
  report::ReportBoxClick(f, "quit_install_card", "confirm_btn", "installing_card");
  report::ReportBoxClick(f, "quit_install_card", "cancel_btn", "installing_card");
  ASSERT_EQ(sink_->events.size(), 2u);
  EXPECT_EQ(sink_->events[0].code, "yq_clck");
  EXPECT_EQ(sink_->events[0].params.at("duration_time"), "2");
  EXPECT_EQ(sink_->events[0].params.at("source_card_id"), "installing_card");
  EXPECT_EQ(sink_->events[1].params.count("duration_time"), 0u);
  // The error code is sent even when it is 0, unlike the duration, which is left out.
  EXPECT_EQ(sink_->events[1].params.at("error_code"), "0");
}

TEST_F(UiEvents, BoxExposureNamesTheBoxElements) {
  report::UiFacts f;
  report::ReportBoxExposure(f, true, "install_feedback_tip_card", "installing_card");
  report::ReportBoxExposure(f, false, "quit_install_card", "none_card");
  // Three elements per box, so position 4 is the second element of the second box.
  ASSERT_EQ(sink_->events.size(), 6u);
  EXPECT_EQ(sink_->events[1].params.at("element_id"), "joinkx_btn");
  EXPECT_EQ(sink_->events[4].code, "yq_imp_end");
  EXPECT_EQ(sink_->events[4].params.at("element_id"), "confirm_btn");
  EXPECT_EQ(sink_->events[4].params.at("source_card_id"), "none_card");
}

}  // namespace
