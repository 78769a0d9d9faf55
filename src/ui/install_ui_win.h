// InstallUI: the base both installer windows share (the main window,
// install_window_win.h, and the SDK window, sdk_window_win.h). It is a kit
// window and an InstallWrapper; it marshals the task's notifications to the
// window thread (copies sent as the kit's mail, freed by the kit even when
// the window goes first), holds the close lock, handles the task's final
// states, asks before quitting and stops the task.
//
// Threads: the window thread runs every handler. The install thread calls
// NotifyState, the IPC receiving thread NotifyAppEvent and Stop; they only
// post, through the kit, which knows whether the window still exists. The
// feedback-group worker hands its result over under the window's lock.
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
  // What both windows do with a task state: the close lock while the
  // components' setup programs run and its release however the run ends,
  // the window's own view of the progress and of the end (the four steps
  // below), the failure event of a failed or cancelled run, and a repaint.
  void OnInstallState(const install::InstallState& state) final;
  bool NotifyAppEvent(const install::AppEvent& event) override;
  void Stop() override;
  virtual void UpdateInstallButton(bool enabled) = 0;

  static constexpr UINT kMsgFeedback = WM_USER + 18;  // 0x412
  static constexpr UINT kMsgStop = WM_USER + 20;      // a stop asked for from another thread
  static constexpr int kCloseLockTimer = 101010;

 protected:
  bool OnCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  bool OnCloseRequest(WPARAM wparam) override;
  // The window's view of the task's progress and end (OnInstallState calls
  // them): the download's progress, a component being installed, the run
  // complete, the run failed or cancelled.
  virtual void OnDownloading(const install::InstallState& state) = 0;
  virtual void OnInstalling(const install::InstallState& state) = 0;
  virtual void OnComplete() = 0;
  virtual void OnFailed() = 0;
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

// A control the layout lacks: logged, and a stand-in outside the tree takes
// the window's changes, so a foreign skin cannot crash the installer.
kit::Control* RequireControl(kit::Window& window, const std::string& name);

}  // namespace ui
