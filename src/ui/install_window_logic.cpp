#include "ui/install_window_logic.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/format.h"
#include "base/text.h"

namespace ui {
namespace {

// Changes ASCII letters only and ignores the locale, so other UTF-8 bytes pass through untouched.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// An absent type and an unknown one differ: absent falls back to 1, while a number outside 0 to 6
// gives an empty name, which leaves a gap in the texts built from it.
std::string ComponentDisplayName(std::optional<std::int32_t> type) {
  switch (type.value_or(1)) {
    case 0: return "Other";
    case 1: return "Zentrova组件";
    case 2: return "虚拟化组件";
    case 3: return "Android子系统";
    case 4: return "Chatvel小程序组件";
    case 5: return "云游戏组件";
    case 6: return "KX小程序组件";
    default: return "";
  }
}

std::string DownloadingText(double percent, const std::string& name) {
  // Formatted here so that the text always has two decimals: 59.0 is shown as "59.00".
  char number[64];
  std::snprintf(number, sizeof(number), "%.2f", percent);
  return base::Format("{}% 正在下载{}，请稍候...", number, name);
}

std::string InstallingText(const std::string& action, const std::string& name) {
  return base::Format("正在{}{}，请稍候...", action, name);
}

std::string SdkActionWord(std::int32_t app_type) { return app_type == 2 || app_type == 3 ? "运行" : "安装"; }
std::string SdkStartTitle(const std::string& action, const std::string& title) {
  return base::Format("是否{}【{}】", action, title);
}
std::string SdkStartContent(const std::string& title) {
  return base::Format("电脑上运行【{}】需由{}提供移动应用引擎服务", title, "CorvellZentrova");
}
// The title comes first in this text, so the order of the arguments is reversed: "安装" and "Demo
// Game" give "【Demo Game】安装中".
std::string SdkInstallingTitle(const std::string& action, const std::string& title) {
  return base::Format("【{}】{}中", title, action);
}
std::string SdkInstallingContent() { return base::Format("移动应用引擎服务由{}提供", "CorvellZentrova"); }

std::string FailureText(base::InstallUi install_ui, std::int32_t error_code) {
  if (install_ui == base::InstallUi::kSdkWindow) return "安装失败，请重新尝试下载";
  if (error_code == 1 || error_code == 2 || error_code == 6) return "网络下载失败，请检查网络后重新安装";
  return "安装失败，请重试";
}

std::optional<double> AppDownloadPercent(const std::string& progress, double weight) {
  // As the standard conversion reads it: leading blanks, a decimal number,
  // anything after it ignored; nothing readable or out of range is refused.
  const char* begin = progress.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // make a good number look bad.
  errno = 0;
  const double fraction = std::strtod(begin, &end);
  // end == begin catches text with no number, such as "" or "half"; ERANGE catches "1e999";
  // isfinite catches "inf" and "nan", which strtod accepts without an error.
  if (end == begin || errno == ERANGE || !std::isfinite(fraction)) return std::nullopt;
  // The app's share fills what the engine's part leaves. With weight 0.18, a fraction of 0.5 gives
  // 0.5 * 0.82 + 0.18 = 0.59, so 59. Nothing is clamped, so the result stays within 0 to 100 only
  // if both inputs lie within 0 to 1.
  return (fraction * (1.0 - weight) + weight) * 100.0;
}

std::string CarouselPicture(int index, const std::vector<config::CarouselImage>& images) {
  const bool all_ready =
      std::all_of(images.begin(), images.end(), [](const config::CarouselImage& image) { return image.ready; });
  // all_of is true for an empty list, so the size test is what guards the access. The index must
  // not be negative. One picture that is not ready sends every index back to the skin, so the two
  // sets are not mixed.
  if (static_cast<int>(images.size()) > index && all_ready) {
    return base::WideToUtf8(images[static_cast<std::size_t>(index)].local_path);
  }
  return base::Format("img/carousel_{}.png", index);
}

// A pair of cards that no branch names, or a change to the same card, returns the default plan
// with changes false.
CardSwitch PlanSwitchCard(const std::string& from, const std::string& to, bool brand10_without_store) {
  CardSwitch s;
  if (from == to) return s;
  if (from == "install_start_card" && to == "custom_install_card") {
    s.changes = true;
    s.resize_height = brand10_without_store ? 528 : 580;
    if (brand10_without_store) s.hide = {"browse_label", "browse_layout"};
    s.background = "img/bkg_custom_install.png";
    s.expand_images = 1;
    s.show = {"custom_install_card"};
    s.report_custom = 1;
  } else if (from == "custom_install_card" && to == "install_start_card") {
    s.changes = true;
    s.resize_height = 480;
    s.background = "img/bkg_main.png";
    s.expand_images = -1;
    s.show = {"install_start_card"};
    s.hide = {"custom_install_card"};
    s.report_custom = -1;
  } else if ((from == "install_start_card" || from == "custom_install_card") && to == "installing_card") {
    s.changes = true;
    // Leaving from the custom card also has to undo its taller window and its background. From the
    // start card the height stays 0, which keeps the current size.
    const bool custom = from == "custom_install_card";
    if (custom) {
      s.resize_height = 480;
      s.background = "img/bkg_main.png";
      s.hide = {"main_display_card", "install_start_card", "custom_install_card"};
      s.report_custom = -1;
    } else {
      s.hide = {"main_display_card", "install_start_card"};
    }
    s.show = {"installing_display_card", "installing_card"};
    s.start_carousel = true;
    s.report_start_end = true;
    s.report_installing = 1;
  } else if (from == "installing_card" && to == "install_complete_card") {
    s.changes = true;
    s.stop_carousel = true;
    s.report_installing = -1;
    // No cards are listed to show or hide for this step; the flag hands the completion view to the
    // caller.
    s.show_complete = true;
  }
  return s;
}

FolderAdvice AdviseInstallFolder(wchar_t letter, bool usb, const std::string& file_system, wchar_t preferred_ssd,
                                 const std::vector<wchar_t>& ssd_letters) {
  FolderAdvice advice;
  const std::string fs = Lower(file_system);
  const std::string drive = base::WideToUtf8(std::wstring(1, letter));
  // Both conditions must hold: a USB drive is refused even when it is formatted as NTFS.
  if (!usb && (fs == "ntfs" || fs == "refs")) {
    advice.accept = true;
    // A preferred_ssd of 0 means that there is none to suggest. The tip appears only if the chosen
    // drive is neither the preferred one nor in the list: D with C preferred and only C listed
    // gets it, D with both listed does not. Letters are compared exactly, so they must come in the
    // same case.
    if (preferred_ssd != 0 && preferred_ssd != letter &&
        std::find(ssd_letters.begin(), ssd_letters.end(), letter) == ssd_letters.end()) {
      advice.box_card = "install_ssd_tip_card";
      advice.box_text = base::Format(
          "该目录位于机械硬盘{}盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘{}盘，以获得更流畅的体验", drive,
          base::WideToUtf8(std::wstring(1, preferred_ssd)));
    }
    return advice;
  }
  // From here accept keeps its default of false, so the box explains a refusal, whereas the tip
  // above accompanies an accepted path.
  advice.box_card = "removeable_tip_card";
  advice.box_text = base::Format(
      "该目录所在的{}盘是移动硬盘或者不是 NTFS 格式分区，可能会导致安装失败，建议选择其他硬盘分区（NTFS 格式且为本地硬盘）",
      drive);
  return advice;
}

}  // namespace ui
