// The windowed front-ends. InstallUI is the base both windows share: it is a
// kit window and an InstallWrapper; it marshals the task's notifications to
// the window thread (copies sent as the kit's mail, freed by the kit even
// when the window goes first), holds the close lock, asks
// before quitting and stops the task. InstallWindow is the main installer
// window: consent, custom block, progress with the picture carousel, and the
// hand-over to the store.
//
// Threads: the window thread runs every handler. The install thread calls
// NotifyState, the IPC receiving thread NotifyAppEvent and Stop; they only
// post, through the kit, which knows whether the window still exists. The
// feedback-group, carousel-download and store-watch workers hand their
// results over under the window's lock or by posted messages.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "install/frontend.h"
#include "services/fetchers.h"
#include "report/ui_events.h"
#include "ui/feedback_links.h"
#include "ui/kit/window_win.h"
#include "ui/message_box_win.h"

namespace ui {

// What the windows need of this machine beyond the front-end base.
struct WindowEnv {
  std::function<bool()> brand10_without_store;
  std::function<void(const std::string& url)> open_url;  // the shell's "open"
  std::function<bool()> launch_store_for_app;
  std::function<bool()> is_store_running;               // "Zentrova.exe" runs
  std::function<bool(wchar_t letter)> is_usb_drive;
  std::function<std::string(wchar_t letter)> file_system;
  std::function<FeedbackInfo()> fetch_feedback_group;   // runs on a worker
  // The file download helper and its fallback: true when the file arrived.
  using Download = std::function<bool(const std::string& url, const std::wstring& path)>;
  Download download, download_fallback;
  std::wstring product_temp_folder;  // %TEMP%\Corvell\Zentrova
  std::function<void(const std::string& link, bool diagnosis)> join_group;
  std::function<void(bool diagnosis)> forum;
  ProductLinks links;
  // The SDK window: the app's details (name, icon address, game type), and
  // the product mark it sets when the service is ready.
  std::function<std::optional<services::AppDetail>(const std::string& app_id)> fetch_app_detail;
  std::function<void(const std::wstring& mark)> set_product_mark;
};

class InstallUI : public kit::Window, public install::InstallWrapper {
 public:
  InstallUI(config::GlobalConfig& config, install::FrontEndEnv env, WindowEnv window_env);
  ~InstallUI() override;

  bool NotifyState(const install::InstallState& state) override;
  bool NotifyAppEvent(const install::AppEvent& event) override;
  void Stop() override;
  virtual void UpdateInstallButton(bool enabled) = 0;

  static constexpr UINT kMsgFeedback = WM_USER + 18;  // 0x412
  static constexpr UINT kMsgStop = WM_USER + 20;      // a stop asked for from another thread
  static constexpr int kCloseLockTimer = 101010;

 protected:
  bool OnCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  bool OnCloseRequest(WPARAM wparam) override;
  // The task's states and the store's app events, as the kit hands them over.
  void OnMail(kit::Mail& mail) override;
  // Brings the window to the front when another program's window holds it:
  // attached to that window's input, topmost and back, focused.
  void ForegroundSteps();
  void FindBaseControls();
  // Creates the window; without a skin or layout nothing can be shown, and
  // nothing is installed without the user's consent: the run ends.
  bool CreateOrGiveUp(DWORD style, const char* what);
  // The consent option ("click" comes before the change) and the two links.
  void OnClickOptionAuthorize();
  void OpenTermsLink(const std::string& name);
  // The close-lock timer: the base's part of the notification hook.
  void OnBaseNotify(const kit::Notification& n);
  bool ShowQuitConfirm(const std::string& card);
  void SetCloseLock(bool locked);
  void StartCloseLockTimer();
  void ControlsReady();
  report::UiFacts Facts() const;
  BoxEnv MakeBoxEnv() const;
  // The task's download progress (percent × weight) and the store's app
  // download progress, shown in the installing card; false when the store's
  // number does not read (the event is then dropped).
  void ShowDownloadProgress(const install::InstallState& state);
  bool ShowAppDownloadProgress(const std::string& progress, const std::string& name);
  // One line per whole percent: what the user reads while downloading.
  void LogProgress();
  std::string WindowTitleUtf8() const;

  WindowEnv wenv_;
  kit::Control* main_card_ = nullptr;
  kit::Control* close_btn_ = nullptr;
  kit::Control* install_start_card_ = nullptr;
  kit::Control* install_btn_ = nullptr;
  kit::Control* authorize_option_ = nullptr;
  kit::Control* agreement_label_ = nullptr;
  kit::Control* policy_label_ = nullptr;
  kit::Control* installing_card_ = nullptr;
  kit::Control* installing_precent_label_ = nullptr;
  kit::Control* installing_progress_ = nullptr;
  std::string current_card_;
  bool legacy_ = false;
  std::wstring window_title_;
  double progress_weight_ = 1.0;
  bool auto_install_ = false;
  std::string action_word_ = "安装";
  bool close_lock_ = false;
  bool close_lock_timer_started_ = false;
  // Window thread only: Stop has run; a stop came while the close lock was
  // held and the window closes when it clears.
  bool stopped_ = false;
  bool stop_pending_ = false;
  int logged_percent_ = -1;

  // Shared with the feedback-group worker, which may outlive the window.
  struct Shared {
    std::mutex lock;
    std::condition_variable ready_cv;
    bool controls_ready = false;
    HWND hwnd = nullptr;
    FeedbackInfo feedback;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

class InstallWindow : public InstallUI {
 public:
  InstallWindow(config::GlobalConfig& config, install::FrontEndEnv env, WindowEnv window_env);
  void Exec() override;
  void OnInstallState(const install::InstallState& state) override;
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
