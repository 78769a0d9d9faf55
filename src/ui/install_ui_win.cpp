/*
 * Holds the behaviour of the installer window on its own thread. Task and store notifications are
 * posted as mail, come out in OnMail and drive the progress display and the close button. A worker
 * fetches the feedback group and meets the window through shared_, whose lock guards the data, the
 * window handle and the flag that the controls exist. A close lock refuses close requests while
 * components install, and a timer lifts it if no end is reported. FindBaseControls has to run
 * before the handlers, which use the control pointers unchecked.
 */
#include "ui/install_ui_win.h"

#include <algorithm>
#include <thread>

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "config/exit_code.h"
#include "ui/install_window_logic.h"

namespace ui {
namespace {

constexpr const char* kStartCard = "install_start_card";
constexpr const char* kInstallingCard = "installing_card";

}  // namespace

kit::Control* RequireControl(kit::Window& window, const std::string& name) {
  if (kit::Control* c = window.Find(name)) return c;
  ZV_LOG_ERROR("[ui] the layout has no control {}", name);
  static auto* orphans = new std::vector<std::unique_ptr<kit::Control>>();
  orphans->push_back(std::make_unique<kit::Control>());
  orphans->back()->visible = false;
  return orphans->back().get();
}

InstallUI::InstallUI(config::GlobalConfig& config, install::FrontEndEnv env, WindowEnv window_env)
    : install::InstallWrapper(config, std::move(env)), wenv_(std::move(window_env)) {
  window_title_ = config.display_name.empty() ? L"CorvellZentrova" : base::Utf8ToWide(config.display_name);
  // The feedback group: fetched on a worker, handed over under the lock;
  // the window is told once its controls exist.
  std::thread([shared = shared_, fetch = wenv_.fetch_feedback_group] {
    // The fetch runs before the lock is taken, so a slow one does not hold up ControlsReady,
    // MakeBoxEnv or the destructor. The thread captures no pointer to the window, which may be
    // gone when fetch returns.
    FeedbackInfo info = fetch ? fetch() : FeedbackInfo{};
    std::unique_lock hold(shared->lock);
    shared->feedback = std::move(info);
    // The wait gives the lock up until it is notified, and returns at once when the controls came
    // first. The destructor leaves a null hwnd, so nothing is posted to a destroyed window.
    shared->ready_cv.wait(hold, [&] { return shared->controls_ready; });
    if (shared->hwnd != nullptr) PostMessageW(shared->hwnd, kMsgFeedback, 0, 0);
  }).detach();
}

InstallUI::~InstallUI() {
  // A worker still waiting for the controls is released without a window.
  std::lock_guard hold(shared_->lock);
  shared_->hwnd = nullptr;
  shared_->controls_ready = true;
  shared_->ready_cv.notify_all();
}

std::string InstallUI::WindowTitleUtf8() const { return base::WideToUtf8(window_title_); }

namespace {

// The task's and the store's notifications travel to the window thread as
// copies; the kit frees them, read or not.
struct StateMail : kit::Mail {
  explicit StateMail(const install::InstallState& s) : state(s) {}
  install::InstallState state;
};
struct AppEventMail : kit::Mail {
  explicit AppEventMail(const install::AppEvent& e) : event(e) {}
  install::AppEvent event;
};

}  // namespace

bool InstallUI::NotifyState(const install::InstallState& state) {
  return PostMail(std::make_unique<StateMail>(state));
}

void InstallUI::OnInstallState(const install::InstallState& state) {
  using install::TaskState;
  // The close lock is held while the components' setup programs run, and
  // released however the run ends.
  if (state.code == TaskState::kInstallStarted) {
    SetCloseLock(true);
    StartCloseLockTimer();
  } else if (state.code == TaskState::kInstallEnded || install::IsFinal(state.code)) {
    SetCloseLock(false);
  }
  switch (state.code) {
    case TaskState::kDownloading: OnDownloading(state); break;
    case TaskState::kInstalling: OnInstalling(state); break;
    case TaskState::kComplete: OnComplete(); break;
    case TaskState::kFailed:
    case TaskState::kCancelled:
      OnFailed();
      // Reported once the window shows it.
      if (env_.report_failure && task_) env_.report_failure(task_->record());
      break;
    case TaskState::kNone:
    case TaskState::kStarted:
    case TaskState::kDownloadStarted:
    case TaskState::kDownloadComplete:
    case TaskState::kInstallStarted:
    case TaskState::kInstallEnded:
      break;
  }
  Invalidate();
}

bool InstallUI::NotifyAppEvent(const install::AppEvent& event) {
  return PostMail(std::make_unique<AppEventMail>(event));
}

void InstallUI::OnMail(kit::Mail& mail) {
  if (auto* s = dynamic_cast<StateMail*>(&mail)) {
    OnInstallState(s->state);
  } else if (auto* e = dynamic_cast<AppEventMail*>(&mail)) {
    OnAppEvent(e->event);
  }
  Invalidate();
}

bool InstallUI::OnCustomMessage(UINT message, WPARAM, LPARAM, LRESULT* result) {
  *result = 0;
  if (message == kMsgStop) {
    Stop();
    return true;
  }
  // Claimed without further work: the worker has already stored the group in shared_, where
  // MakeBoxEnv reads it when a box opens.
  return message == kMsgFeedback;
}

void InstallUI::FindBaseControls() {
  main_card_ = Find("main_card");  // the SDK window has none
  close_btn_ = RequireControl(*this, "close_btn");
  install_start_card_ = RequireControl(*this, kStartCard);
  install_btn_ = RequireControl(*this, "install_btn");
  authorize_option_ = RequireControl(*this, "authorize_option");
  agreement_label_ = RequireControl(*this, "agreement_label");
  policy_label_ = RequireControl(*this, "policy_label");
  installing_card_ = RequireControl(*this, kInstallingCard);
  installing_precent_label_ = RequireControl(*this, "installing_precent_label");
  installing_progress_ = RequireControl(*this, "installing_progress");
}

// Call it once the window and its controls exist, since the worker may post to hwnd right away.
void InstallUI::ControlsReady() {
  std::lock_guard hold(shared_->lock);
  shared_->hwnd = hwnd();
  shared_->controls_ready = true;
  shared_->ready_cv.notify_all();
}

report::UiFacts InstallUI::Facts() const {
  report::UiFacts f;
  f.install_ui = config_.install_ui;
  if (task_) {
    f.error_code = task_->record().exit_code;
    f.duration_ticks = task_->record().duration;
  }
  f.authorized = config_.authorized;
  f.start_menu_link = config_.create_start_menu_link != 0;
  f.desktop_link = config_.create_desktop_link != 0;
  f.auto_start = config_.auto_start_market != 0;
  return f;
}

// The facts callback holds this window, so the result must not outlive it. Feedback is copied
// under the lock because the worker may be writing it at that moment.
BoxEnv InstallUI::MakeBoxEnv() const {
  BoxEnv env;
  env.facts = [this] { return Facts(); };
  {
    std::lock_guard hold(shared_->lock);
    env.feedback = shared_->feedback;
  }
  env.window_title = window_title_;
  env.join_group = wenv_.join_group;
  env.forum = wenv_.forum;
  return env;
}

void InstallUI::SetCloseLock(bool locked) {
  close_lock_ = locked;
  close_btn_->visible = !locked;
  close_btn_->enabled = !locked;
  Invalidate();
  if (!locked && stop_pending_) {
    // Cleared before Close, so that a second unlock, from the timer and then from kInstallEnded,
    // does not close again.
    stop_pending_ = false;
    ZV_LOG("[ui] components installed: the stopped window closes");
    Close(1);
  }
}

void InstallUI::StartCloseLockTimer() {
  if (close_lock_timer_started_) return;
  close_lock_timer_started_ = true;
  // 20 seconds for each component and at least one share: three components give 60000 ms, none or
  // no task 20000.
  const std::size_t components = task_ ? std::max<std::size_t>(1, task_->components().size()) : 1;
  SetTimer(close_btn_, kCloseLockTimer, static_cast<UINT>(20000 * components));
}

// The way out when the end of the installation is not reported in time. The timer is killed after
// its first firing.
void InstallUI::OnBaseNotify(const kit::Notification& n) {
  if (n.type == "timer" && n.sender == close_btn_ && n.timer_id == kCloseLockTimer) {
    SetCloseLock(false);
    KillTimer(close_btn_, kCloseLockTimer);
  }
}

bool InstallUI::ShowQuitConfirm(const std::string& card) {
  const std::string name = config_.app_install_mode != 0 ? WindowTitleUtf8() : "CorvellZentrova";
  const BoxEnv env = MakeBoxEnv();
  return TinyMessageBox::Show(hwnd(), "quit_install_card", card, "退出安装",
                              base::Format("确定要退出安装{}程序吗？", name), env, "退出", "取消") == 1;
}

// True lets the window close. The lock comes first and refuses without a question; a stopped or
// finished window closes without one. Otherwise the click is reported, whatever the user then
// answers.
bool InstallUI::OnCloseRequest(WPARAM) {
  if (close_lock_) {
    ZV_LOG("[ui] close ignored: components are being installed");
    return false;
  }
  if (stopped_ || finished()) return true;
  report::ReportClick(Facts(), current_card_, "close_btn");
  if (ShowQuitConfirm(current_card_)) {
    Stop();
    return true;
  }
  return false;
}

void InstallUI::Stop() {
  // A stop request from the store arrives on the IPC thread; the window's
  // part of stopping runs on the window thread. With no window (not yet
  // shown, or already closed) only the task is stopped: no card is shown
  // whose end could be reported.
  if (!OnWindowThread()) {
    // The posted message comes back through OnCustomMessage, which calls this method again on the
    // window thread.
    if (!PostToWindow(kMsgStop)) install::InstallWrapper::Stop();
    return;
  }
  if (stopped_) return;  // the card ends once, however many ask
  stopped_ = true;
  if (hwnd() != nullptr) ShowWindow(hwnd(), SW_HIDE);
  install::InstallWrapper::Stop();
  if (close_lock_) {
    // Components are being installed: the window closes when the lock
    // clears, rather than staying hidden for ever.
    ZV_LOG("[ui] stop waits for the components' installation");
    stop_pending_ = true;
  }
  Close(1);
  report::ReportCardEnd(Facts(), current_card_, legacy_);
}

bool InstallUI::CreateOrGiveUp(DWORD style, const char* what) {
  if (Create(nullptr, window_title_, style, 0)) return true;
  ZV_LOG_ERROR("[ui] the {} cannot be shown", what);
  if (task_) task_->record().exit_code = config::kExitFailedWithoutCode;
  finished_ = true;
  return false;
}

void InstallUI::OnClickOptionAuthorize() {
  const bool on = !authorize_option_->selected;  // "click" comes before the change
  // Set before the report, whose Facts read config_.authorized and so carry the new choice.
  config_.authorized = on;
  UpdateInstallButton(on);
  report::ReportClick(Facts(), kStartCard, "authorize_option", {{"setup", report::EnableText(on)}});
}

void InstallUI::OpenTermsLink(const std::string& name) {
  report::ReportClick(Facts(), kStartCard, "terms_label");
  if (!wenv_.open_url) return;
  wenv_.open_url(name == "agreement_label" ? wenv_.links.user_agreement : wenv_.links.privacy_policy);
}

void InstallUI::ForegroundSteps() {
  ShowWindow(hwnd(), SW_SHOW);
  const HWND foreground = GetForegroundWindow();
  const DWORD other = foreground != nullptr ? GetWindowThreadProcessId(foreground, nullptr) : 0;
  const DWORD self = GetCurrentThreadId();
  // Windows restricts who may take the foreground; sharing input state with the thread that has it
  // helps the request through. Topmost and then not topmost raises the window without keeping it
  // above the others.
  if (other != 0 && other != self) {
    AttachThreadInput(self, other, TRUE);
    SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetWindowPos(hwnd(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(hwnd());
    SetFocus(hwnd());
    // Detached again, or the two threads would go on sharing focus and key state.
    AttachThreadInput(self, other, FALSE);
  } else {
    SetForegroundWindow(hwnd());
    SetFocus(hwnd());
  }
}

// The weight scales the download to its share of the bar: 80 percent at a weight of 0.5 shows 40.
// A state without a percent counts as 0, and the cast cuts the fraction off the bar's value.
void InstallUI::ShowDownloadProgress(const install::InstallState& state) {
  const double p = state.percent.value_or(0.0) * progress_weight_;
  installing_precent_label_->text = DownloadingText(p, ComponentDisplayName(state.type));
  installing_progress_->value = static_cast<int>(p);
  LogProgress();
}

bool InstallUI::ShowAppDownloadProgress(const std::string& progress, const std::string& name) {
  // Parsed before a control is touched, so an unreadable number leaves the label and the bar as
  // they were.
  const auto p = AppDownloadPercent(progress, progress_weight_);
  if (!p) {
    // The store's number did not read: the event is dropped, the window goes on.
    ZV_LOG_ERROR("[ui] app progress is not a number: {}", progress);
    return false;
  }
  installing_precent_label_->text = DownloadingText(*p, name);
  installing_progress_->value = static_cast<int>(*p);
  return true;
}

void InstallUI::LogProgress() {
  // One log line per whole step of the bar: 40.2 and 40.7 both give 40, and the second is not
  // logged.
  if (installing_progress_->value == logged_percent_) return;
  logged_percent_ = installing_progress_->value;
  ZV_LOG("[ui] progress {} bar {}", installing_precent_label_->text, installing_progress_->value);
}

}  // namespace ui
