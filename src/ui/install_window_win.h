// InstallWindow: the main installer window, on the InstallUI base
// (install_ui_win.h): consent, custom block, progress with the picture
// carousel, and the hand-over to the store.
//
// Threads: as InstallUI. The carousel-download and store-watch workers hand
// their results over under the carousel lock or by posted messages.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "ui/install_ui_win.h"

namespace ui {

class InstallWindow : public InstallUI {
 public:
  InstallWindow(config::GlobalConfig& config, install::FrontEndEnv env, WindowEnv window_env);
  void Exec() override;
  void OnAppEvent(const install::AppEvent& event) override;
  void UpdateInstallButton(bool enabled) override;
  // A reinstall asks nothing (every choice was made at the first install)
  // and runs on a machine where the product is installed: it starts at once,
  // and it installs no app (it hands over to the store itself).
  void SetReinstall();

  static constexpr UINT kMsgStoreGone = WM_USER + 19;  // WatchStoreProcess's card change
  static constexpr int kCarouselTimer = 1;
  static constexpr UINT kCarouselPeriod = 5000;

 protected:
  const wchar_t* ClassName() const override { return L"quillon_install"; }
  std::string SkinFile() const override { return "quillo_install_ui.xml"; }
  void OnReady() override;
  void OnNotify(const kit::Notification& n) override;
  bool OnCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  void OnDownloading(const install::InstallState& state) override;
  void OnInstalling(const install::InstallState& state) override;
  void OnComplete() override;
  void OnFailed() override;

 private:
  void UpdateLogoCard(const std::string& card);
  void SwitchCard(const std::string& from, const std::string& to, bool legacy);
  void ShowCarouselImage(int n);
  void ShowCarouselPicture(int index);
  void OnClickButtonInstall();
  void OnClickButtonBrowse();
  void OnClickOption(kit::Control* option);
  void ShowInstallComplete();
  void OnClickButtonComplete();
  void StartStoreWatch();
  bool IsAppInstall() const;

  kit::Control* mini_btn_ = nullptr;
  kit::Control* display_card_ = nullptr;
  kit::Control* main_display_card_ = nullptr;
  kit::Control* main_logo_card_ = nullptr;
  kit::Control* app_logo_card_ = nullptr;
  kit::Control* app_install_name_label_ = nullptr;
  kit::Control* app_install_tips_label_ = nullptr;
  kit::Control* installing_display_card_ = nullptr;
  kit::Control* expand_btn_ = nullptr;
  kit::Control* install_path_edit_ = nullptr;
  kit::Control* start_menu_option_ = nullptr;
  kit::Control* desktop_link_option_ = nullptr;
  kit::Control* auto_start_option_ = nullptr;
  kit::Control* complete_btn_ = nullptr;
  kit::Control* carousel_dots_[4] = {};
  int carousel_index_ = 0;
  std::string feedback_text_;
  bool auto_complete_ = true;
  bool reinstall_ = false;
  // The carousel entries: written by the download worker, read here.
  std::shared_ptr<std::mutex> carousel_lock_ = std::make_shared<std::mutex>();
};

}  // namespace ui
