/*
 * Runs the SDK install window, which moves from a start card to an installing card. The
 * constructor settles the app's details, its icon and whether to install without a click. Exec
 * then creates the window, whose OnReady fills the controls, and blocks in ShowModal.
 * OnClickSdkInstall is the single step between the cards, taken by a click or directly by Exec.
 * After it, progress comes from the install thread's callbacks or from the store's app events in
 * OnAppEvent. With app_install_mode on, finishing the product leaves the window open for the app's
 * own events.
 */
#include "ui/sdk_window_win.h"

#include "base/fs.h"

#include "base/format.h"
#include "base/log.h"
#include "base/path_rules.h"
#include "base/remove_tree.h"
#include "base/text.h"
#include "platform/checked_write_win.h"
#include "resource_ids.h"
#include "ui/install_window_logic.h"

namespace ui {
namespace {

constexpr DWORD kSdkStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr const char* kStartCard = "install_start_card";
constexpr const char* kInstallingCard = "installing_card";
constexpr std::uint32_t kFailureColor = 0xFFFF0055;

// Never returns null, so callers write without checking. All missing names share the one static
// placeholder, so nothing read back from it is meaningful.
kit::Control* Need(kit::Window& window, const char* name) {
  kit::Control* c = window.Find(name);
  if (c == nullptr) ZV_LOG_ERROR("[ui] the SDK layout has no control {}", name);
  static kit::Control placeholder;  // a missing control takes writes and draws nothing
  return c != nullptr ? c : &placeholder;
}

}  // namespace

SdkWindow::SdkWindow(config::GlobalConfig& config, install::FrontEndEnv env, WindowEnv window_env)
    : InstallUI(config, std::move(env), std::move(window_env)) {
  config.app_install_mode = config::AppInstallModeOn(config) ? 1 : 0;
  // Has to run before the action word and the title are computed, because it can replace the app
  // type and the display name they are made from.
  LoadAppInfo();
  const bool installed = ProductInstalled();
  auto_install_ = installed || config.install_mode == base::InstallMode::kAutoInstall;
  action_word_ = SdkActionWord(config.app_type);
  // The app's name is the title; the product's name stands in when the
  // configuration names none.
  window_title_ = config.display_name.empty() ? L"CorvellZentrova" : base::Utf8ToWide(config.display_name);
  // Scales the product's install percentage on the bar. With the product absent and app mode on, a
  // finished product install reaches 100 * 0.6 = 60 and leaves the rest to the app; otherwise it
  // can fill the bar.
  progress_weight_ = installed ? 1.0 : (config.app_install_mode != 0 ? 0.6 : 1.0);
}

// An unset callback counts as not installed.
bool SdkWindow::ProductInstalled() const { return env_.is_product_installed && env_.is_product_installed(); }

// Takes the name and type first and the icon last, so each refusal after the details arrive costs
// only the icon: icon_path_ stays empty and the window still shows the app's name. An empty id, or
// one with the installer's own prefix, is not looked up.
void SdkWindow::LoadAppInfo() {
  const std::string& app = config_.app_id;
  if (app.empty() || app.starts_with("com.zevadava.install.") || !wenv_.fetch_app_detail) return;
  const std::optional<services::AppDetail> detail = wenv_.fetch_app_detail(app);
  if (!detail) {
    ZV_LOG("[ui] no details for app {}", app);
    return;
  }
  config_.display_name = detail->app_name;
  config_.app_type = detail->game_type;
  // The id names the icon's file: one that could leave the folder gets none.
  if (!base::IsSafeFolderName(app)) {
    ZV_LOG_ERROR("[ui] app id {} cannot name a file, no icon", app);
    return;
  }
  // The icon is decoded by this elevated process: fetched over TLS only.
  if (!base::IsHttpsUrl(detail->icon)) {
    ZV_LOG_ERROR("[ui] app {}: the icon address is not https, no icon", app);
    return;
  }
  const base::fs::path icon =
      base::fs::path(wenv_.product_temp_folder) / L"install-resources" / base::Utf8ToWide(app + ".png");
  std::error_code ec;
  base::fs::create_directories(icon.parent_path(), ec);
  // Fetched only into a folder that is where its path says, over nothing
  // (a planted link at the name included).
  if (!platform::IsPathWhereNamed(icon.parent_path().wstring()) || !base::RemoveTree(icon)) {
    ZV_LOG_ERROR("[ui] icon folder {} leads elsewhere, no icon", base::WideToUtf8(icon.parent_path().wstring()));
    return;
  }
  icon_path_ = icon.wstring();
  // Success reported by the download is not enough, the file must exist as well. Otherwise the
  // path is cleared, and SetStartTexts leaves the layout's own picture.
  const bool fetched = wenv_.download && wenv_.download(detail->icon, icon_path_) &&
                       base::fs::is_regular_file(icon, ec);
  if (!fetched) icon_path_.clear();
  ZV_LOG("[ui] app {}: {} (type {}), icon {}", app, detail->app_name, detail->game_type,
         fetched ? base::WideToUtf8(icon_path_) : "not fetched");
}

void SdkWindow::Exec() {
  if (!CreateOrGiveUp(kSdkStyle, "SDK window")) return;
  SetIcon(ZV_IDI_APP);
  CenterOnOwner();
  current_card_ = kStartCard;
  legacy_ = auto_install_;
  // Reported as shown even when the install starts at once, because OnClickSdkInstall reports the
  // same card as closed.
  report::ReportSdkStartCard(Facts(), true, legacy_);
  // Must come after creation: the call writes to controls that OnReady looked up.
  if (auto_install_) OnClickSdkInstall();
  // Started by another program, whose window has the foreground: the same
  // steps as the main window, a plain request would usually be refused.
  ForegroundSteps();
  Invalidate();
  ShowModal();
}

// FindBaseControls comes first because the lines below write through the pointers it sets.
void SdkWindow::OnReady() {
  FindBaseControls();
  if (config_.auto_authorize != 0) {
    authorize_option_->selected = true;
    // The consent is stored as well as ticked, since UpdateInstallButton below is given the stored
    // value. Without consent the button starts disabled.
    config_.authorized = true;
  }
  if (wenv_.brand10_without_store && wenv_.brand10_without_store()) {
    installing_precent_label_->text = DownloadingText(50.0, "");
    installing_progress_->value = 50;
  }
  title_label_ = Need(*this, "title_label");
  content_label_ = Need(*this, "content_label");
  app_label_ = Need(*this, "app_label");
  app_name_label_ = Need(*this, "app_name_label");
  cancel_btn_ = Need(*this, "cancel_btn");
  SetStartTexts();
  UpdateInstallButton(config_.authorized);
  ControlsReady();
}

void SdkWindow::SetStartTexts() {
  const std::string title = WindowTitleUtf8();
  title_label_->text = SdkStartTitle(action_word_, title);
  content_label_->text = SdkStartContent(title);
  app_name_label_->text = title;
  // A path on disk, unlike the button pictures, which are named by their place in the skin.
  if (!icon_path_.empty()) app_label_->bkimage = base::WideToUtf8(icon_path_);
  install_btn_->text = action_word_;
  ZV_LOG("[ui] sdk texts: {} | {} | button {}", title_label_->text, content_label_->text, install_btn_->text);
}

void SdkWindow::SetInstallingTexts() {
  title_label_->text = SdkInstallingTitle(action_word_, WindowTitleUtf8());
  content_label_->text = SdkInstallingContent();
  ZV_LOG("[ui] sdk texts: {} | {}", title_label_->text, content_label_->text);
}

// Changes the state, the pictures and the text colour together, so a disabled button also looks
// disabled.
void SdkWindow::UpdateInstallButton(bool enabled) {
  install_btn_->enabled = enabled;
  if (enabled) {
    install_btn_->SetImages("img/sdk_confirm_btn_normal.png", "img/sdk_confirm_btn_hover.png",
                            "img/sdk_confirm_btn_hover.png");
    install_btn_->text_color = 0xFFFFFFFFu;
  } else {
    install_btn_->SetImages("img/sdk_confirm_btn_disable.png", "img/sdk_confirm_btn_disable.png",
                            "img/sdk_confirm_btn_disable.png");
    install_btn_->text_color = 0xFFA9A9A9u;
  }
  install_btn_->text = action_word_;
  Invalidate();
}

void SdkWindow::OnNotify(const kit::Notification& n) {
  if (n.type == "timer") {
    OnBaseNotify(n);
    return;
  }
  if (n.type != "click") return;
  const std::string& name = n.sender->name;
  if (name == "close_btn") {
    Close(1);
  } else if (name == "authorize_option") {
    OnClickOptionAuthorize();
  } else if (name == "cancel_btn") {
    cancel_btn_->enabled = false;
    report::ReportClick(Facts(), kStartCard, "cancel_btn");
    Stop();
  } else if (name == "install_btn") {
    // Disabled before the call, because OnClickSdkInstall itself does not check whether an install
    // has already been started.
    install_btn_->enabled = false;
    OnClickSdkInstall();
  } else if (name == "agreement_label" || name == "policy_label") {
    OpenTermsLink(name);
  }
}

// Also called by Exec without any click; auto_install_ tells the two apart in the reports. The
// start card is reported closed before current_card_ changes, and the installing card opened after
// it.
void SdkWindow::OnClickSdkInstall() {
  report::ReportClickLegacy(Facts(), kStartCard, "install_btn", auto_install_);
  report::ReportSdkStartCard(Facts(), false, auto_install_);
  current_card_ = kInstallingCard;
  legacy_ = false;
  SetInstallingTexts();
  install_start_card_->visible = false;
  installing_card_->visible = true;
  report::ReportSdkInstallingCard(Facts(), true);
  ZV_LOG("[ui] card install_start_card -> installing_card");
  // Asked again here instead of using the constructor's answer. An absent product is installed by
  // our own thread; a present one means only the store is launched, and progress then depends on
  // OnAppEvent.
  if (!ProductInstalled()) {
    StartInstallThread();
  } else {
    ZV_LOG("[ui] the product is installed: hand-over to the store, waiting for its app events");
    if (env_.launch_store) env_.launch_store();
  }
  Invalidate();
}

void SdkWindow::OnDownloading(const install::InstallState& state) {
  ShowDownloadProgress(state);
  // From now on OnInstalling changes only the text, so the install percentage cannot pull the bar
  // back from where the download left it.
  download_seen_ = true;
}

void SdkWindow::OnInstalling(const install::InstallState& state) {
  installing_precent_label_->text = InstallingText(action_word_, ComponentDisplayName(state.type));
  // The cast drops the fraction: 33 percent at weight 0.6 is 19.8 and shows as 19. A missing
  // percentage counts as 0.
  if (!download_seen_) installing_progress_->value = static_cast<int>(state.percent.value_or(0.0) * progress_weight_);
}

void SdkWindow::OnComplete() { FinishSdkInstall(true); }

void SdkWindow::OnFailed() { ShowSdkFailure(); }

// Events for another app id are logged and dropped. A state without a branch below changes no text
// and is still logged and repainted.
void SdkWindow::OnAppEvent(const install::AppEvent& event) {
  if (event.app_id != config_.app_id) {
    ZV_LOG("[ui] app event {} for {} ignored", event.state, event.app_id);
    return;
  }
  std::string name = WindowTitleUtf8();
  if (event.is_installing_engine) {
    // A missing type becomes 0 and so takes the second name, like every type other than 2 and 3.
    const std::int32_t type = event.app_type.value_or(0);
    name = type == 2 || type == 3 ? "Chatvel小程序组件" : "虚拟化组件";
  }
  const std::string& state = event.state;
  if (state == "app_downloading") {
    // When the progress is not shown, the event ends here without a log line or a repaint.
    if (!ShowAppDownloadProgress(event.progress, name)) return;
  } else if (state == "app_download_complete") {
    installing_precent_label_->text =
        config_.app_type == 1 ? "正在启动虚拟化组件，请稍候..." : InstallingText(action_word_, name);
    if (event.engine_name && *event.engine_name == "ZOZiz") {
      installing_progress_->value = 100;
      // Finishes the product's part without launching the store, unlike OnComplete, which passes
      // true.
      FinishSdkInstall(false);
    }
  } else if (state == "app_install_start" || state == "app_installing") {
    installing_precent_label_->text = InstallingText(action_word_, name);
    installing_progress_->value = 100;
  } else if (state == "app_install_complete") {
    // The app is ready, so this closes the installing card's report and ends the window. In app
    // mode FinishSdkInstall leaves both to this branch.
    ZV_LOG("[ui] app event {}: the app is ready", state);
    report::ReportSdkInstallingCard(Facts(), false);
    Stop();
    return;
  } else if (state == "app_download_error" || state == "app_download_pause" || state == "app_download_removed" ||
             state == "quillon_store_exit") {
    ShowSdkFailure();
  }
  ZV_LOG("[ui] app event {}: {}", state, installing_precent_label_->text);
  Invalidate();
}

// Replaces the progress text and leaves the window open so the user can read it. The code is 0
// when there is no install task, as when a store event fails after a plain hand-over.
void SdkWindow::ShowSdkFailure() {
  const std::int32_t code = task_ ? task_->record().exit_code : 0;
  installing_precent_label_->text = FailureText(config_.install_ui, code);
  installing_precent_label_->text_color = kFailureColor;
  ZV_LOG("[ui] sdk install failed, error code {}: {}", code, installing_precent_label_->text);
  Invalidate();
}

// The mark and the shortcut step are done in both modes. Only with app mode off does the window
// end here; otherwise it waits for app_install_complete.
void SdkWindow::FinishSdkInstall(bool launch) {
  if (wenv_.set_product_mark) wenv_.set_product_mark(L"verur.sdk.mark");
  ZV_LOG("[ui] sdk install finished, store launched: {}", launch);
  if (launch && env_.launch_store) env_.launch_store();
  ShortcutStep();
  if (config_.app_install_mode == 0) {
    report::ReportSdkInstallingCard(Facts(), false);
    Stop();
  }
}

}  // namespace ui
