// The main installer window's decisions, apart from the window: its texts,
// which card change does what, which carousel picture shows, what the folder
// picker advises. The window (install_window_win) carries them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/global_config.h"

namespace ui {

// Component names shown while downloading and installing; an absent type
// counts as 1.
std::string ComponentDisplayName(std::optional<std::int32_t> type);

// "12.34% 正在下载<name>，请稍候..."
std::string DownloadingText(double percent, const std::string& name);
// "正在<action><name>，请稍候..."
std::string InstallingText(const std::string& action, const std::string& name);
// The red text after a failure or cancellation.
std::string FailureText(base::InstallUi install_ui, std::int32_t error_code);

// The SDK window's words: "运行" for app types 2 and 3, else "安装"; its
// start and installing texts for the app `title`.
std::string SdkActionWord(std::int32_t app_type);
std::string SdkStartTitle(const std::string& action, const std::string& title);
std::string SdkStartContent(const std::string& title);
std::string SdkInstallingTitle(const std::string& action, const std::string& title);
std::string SdkInstallingContent();

// The overall percentage for an app download progress (a fraction 0 to 1 as
// text) when the engine's part weighs `weight`; nullopt when the text is not
// a number.
std::optional<double> AppDownloadPercent(const std::string& progress, double weight);

// The carousel picture for index 0..3: the downloaded file when every
// configured picture is ready and there is one for the index, else the skin's.
std::string CarouselPicture(int index, const std::vector<config::CarouselImage>& images);

// What a card change does.
struct CardSwitch {
  bool changes = false;
  int resize_height = 0;             // 0: keep the size
  std::string background;            // main_card's new picture, or empty
  int expand_images = 0;             // 1: "up" images, -1: "down", 0: leave
  std::vector<std::string> show, hide;
  bool start_carousel = false;       // picture 0 and the 5 s timer
  bool stop_carousel = false;
  bool report_start_end = false;     // ReportStartCard(false, legacy)
  int report_custom = 0;             // 1: ReportCustomCard(true), -1: (false)
  int report_installing = 0;         // 1 / -1 likewise
  bool show_complete = false;        // ShowInstallComplete
};
CardSwitch PlanSwitchCard(const std::string& from, const std::string& to, bool brand10_without_store);

// The folder picker's verdict on a chosen folder.
struct FolderAdvice {
  bool accept = false;   // the path goes into the edit box
  std::string box_card;  // a message box to show, or empty
  std::string box_text;
};
FolderAdvice AdviseInstallFolder(wchar_t letter, bool usb, const std::string& file_system, wchar_t preferred_ssd,
                                 const std::vector<wchar_t>& ssd_letters);

}  // namespace ui
