// The windows' events: card exposures ("yq_imp" when a card or box is shown,
// "yq_imp_end" when it is left) and clicks ("yq_clck"), with the page, card
// and element names the windows use. The common parameters are added by the
// telemetry client.
//
// The facts the parameters carry are read by the caller at the moment of the
// event and handed over in UiFacts, so these functions stay pure.
#pragma once

#include <cstdint>
#include <string>

#include "base/install_choices.h"
#include "report/common_params.h"

namespace report {

struct UiFacts {
  base::InstallUi install_ui = base::InstallUi::kMainWindow;  // the SDK window: "popup_sdk_install"
  std::int32_t error_code = 0;      // the run's exit code so far
  std::int64_t duration_ticks = 0;  // the install's duration, 100-ns ticks
  bool authorized = false;
  bool start_menu_link = true;
  bool desktop_link = true;
  bool auto_start = true;
};

const char* PageId(const UiFacts& facts);
inline const char* EnableText(bool on) { return on ? "enable" : "disable"; }

void ReportExposure(const UiFacts& f, bool start, const std::string& card, const std::string& element,
                    EventParams params = {});
void ReportExposureLegacy(const UiFacts& f, bool start, const std::string& card, const std::string& element,
                          bool legacy, EventParams params = {});
void ReportClick(const UiFacts& f, const std::string& card, const std::string& element, EventParams params = {});
void ReportClickLegacy(const UiFacts& f, const std::string& card, const std::string& element, bool legacy,
                       EventParams params = {});

void ReportStartCard(const UiFacts& f, bool start, bool legacy);
void ReportCustomCard(const UiFacts& f, bool start);
void ReportInstallingCard(const UiFacts& f, bool start);
void ReportCompleteCard(const UiFacts& f, bool start, bool legacy);
// The SDK window's cards: five exposures of the start card (with "legacy"),
// two of the installing card.
void ReportSdkStartCard(const UiFacts& f, bool start, bool legacy);
void ReportSdkInstallingCard(const UiFacts& f, bool start);
void ReportCardEnd(const UiFacts& f, const std::string& card, bool legacy);

// Boxes: one exposure per element of the box; clicks carry the card the box
// was opened from.
void ReportBoxExposure(const UiFacts& f, bool start, const std::string& card, const std::string& source_card);
void ReportBoxClick(const UiFacts& f, const std::string& card, const std::string& element,
                    const std::string& source_card, EventParams params = {});

}  // namespace report
