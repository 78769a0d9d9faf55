#include "report/ui_events.h"

namespace report {
namespace {

// Whole milliseconds with the remainder dropped: 123456789 ticks give "12345".
std::string DurationMs(const UiFacts& f) { return std::to_string(f.duration_ticks / 10000); }

void TitleButtons(const UiFacts& f, bool start, const std::string& card, bool legacy) {
  ReportExposureLegacy(f, start, card, "close_btn", legacy);
  ReportExposureLegacy(f, start, card, "mini_btn", legacy);
}

}  // namespace

const char* PageId(const UiFacts& facts) { return facts.install_ui == base::InstallUi::kSdkWindow ? "popup_sdk_install" : "popup_install"; }

void ReportExposure(const UiFacts& f, bool start, const std::string& card, const std::string& element,
                    EventParams params) {
  // Set after the caller's parameters arrive, so these three keys override entries of the same
  // name.
  params["page_id"] = PageId(f);
  params["card_id"] = card;
  params["element_id"] = element;
  // Error code and duration are added only when this card is left; on showing it, neither is added
  // here.
  if (!start && card == "installing_card") {
    params["error_code"] = std::to_string(f.error_code);
    params["duration_time"] = DurationMs(f);
  }
  SendEvent(start ? "yq_imp" : "yq_imp_end", params);
}

void ReportExposureLegacy(const UiFacts& f, bool start, const std::string& card, const std::string& element,
                          bool legacy, EventParams params) {
  params["legacy"] = legacy ? "1" : "0";
  ReportExposure(f, start, card, element, std::move(params));
}

void ReportClick(const UiFacts& f, const std::string& card, const std::string& element, EventParams params) {
  params["page_id"] = PageId(f);
  params["card_id"] = card;
  params["element_id"] = element;
  SendEvent("yq_clck", params);
}

void ReportClickLegacy(const UiFacts& f, const std::string& card, const std::string& element, bool legacy,
                       EventParams params) {
  params["legacy"] = legacy ? "1" : "0";
  ReportClick(f, card, element, std::move(params));
}

void ReportStartCard(const UiFacts& f, bool start, bool legacy) {
  const std::string card = "install_start_card";
  TitleButtons(f, start, card, legacy);
  ReportExposureLegacy(f, start, card, "install_btn", legacy);
  ReportExposureLegacy(f, start, card, "authorize_option", legacy, {{"setup", EnableText(f.authorized)}});
  ReportExposureLegacy(f, start, card, "terms_label", legacy);
  ReportExposureLegacy(f, start, card, "expand_btn", legacy);
}

// Sends neither the title buttons nor a "legacy" key, unlike the start card.
void ReportCustomCard(const UiFacts& f, bool start) {
  const std::string card = "custom_install_card";
  ReportExposure(f, start, card, "browse_btn");
  ReportExposure(f, start, card, "start_menu_option", {{"setup", EnableText(f.start_menu_link)}});
  ReportExposure(f, start, card, "desktop_link_option", {{"setup", EnableText(f.desktop_link)}});
  ReportExposure(f, start, card, "auto_start_option", {{"setup", EnableText(f.auto_start)}});
}

// Four exposures: the two title buttons carry "legacy" as "0", the two feedback elements have no
// such key.
void ReportInstallingCard(const UiFacts& f, bool start) {
  const std::string card = "installing_card";
  TitleButtons(f, start, card, false);
  ReportExposure(f, start, card, "feedback_icon");
  ReportExposure(f, start, card, "feedback_label");
}

void ReportCompleteCard(const UiFacts& f, bool start, bool legacy) {
  const std::string card = "install_complete_card";
  TitleButtons(f, start, card, legacy);
  ReportExposureLegacy(f, start, card, "complete_btn", legacy);
}

void ReportSdkStartCard(const UiFacts& f, bool start, bool legacy) {
  const std::string card = "install_start_card";
  for (const char* element : {"install_btn", "cancel_btn", "authorize_option", "terms_label", "close_btn"}) {
    EventParams params;
    // The conversion to std::string compares the text; comparing the two char pointers would
    // compare addresses.
    if (std::string(element) == "authorize_option") params["setup"] = EnableText(f.authorized);
    ReportExposureLegacy(f, start, card, element, legacy, params);
  }
}

void ReportSdkInstallingCard(const UiFacts& f, bool start) {
  ReportExposure(f, start, "installing_card", "none_element");
  ReportExposure(f, start, "installing_card", "close_btn");
}

void ReportCardEnd(const UiFacts& f, const std::string& card, bool legacy) {
  if (f.install_ui == base::InstallUi::kSdkWindow) {
    if (card == "install_start_card") ReportSdkStartCard(f, false, legacy);
    else if (card == "installing_card") ReportSdkInstallingCard(f, false);
    return;
  }
  if (card == "install_start_card") ReportStartCard(f, false, legacy);
  else if (card == "custom_install_card") ReportCustomCard(f, false);
  else if (card == "installing_card") ReportInstallingCard(f, false);
  else if (card == "install_complete_card") ReportCompleteCard(f, false, legacy);
}

void ReportBoxExposure(const UiFacts& f, bool start, const std::string& card, const std::string& source_card) {
  static constexpr const char* kFeedbackBox[] = {"close_btn", "joinkx_btn", "forum_btn"};
  static constexpr const char* kMessageBox[] = {"close_btn", "confirm_btn", "cancel_btn"};
  // Every card name other than the feedback box gets the message box elements. Both arrays must
  // keep the same length: with different lengths the conditional yields a pointer, and the loop
  // below no longer compiles.
  const auto& elements = card == "install_feedback_tip_card" ? kFeedbackBox : kMessageBox;
  for (const char* element : elements) {
    ReportExposure(f, start, card, element,
                   {{"source_card_id", source_card}, {"error_code", std::to_string(f.error_code)}});
  }
}

void ReportBoxClick(const UiFacts& f, const std::string& card, const std::string& element,
                    const std::string& source_card, EventParams params) {
  params["source_card_id"] = source_card;
  params["error_code"] = std::to_string(f.error_code);
  // Only confirming the quit box adds the duration; a click on its cancel_btn goes out without
  // one.
  if (card == "quit_install_card" && element == "confirm_btn") params["duration_time"] = DurationMs(f);
  ReportClick(f, card, element, std::move(params));
}

}  // namespace report
