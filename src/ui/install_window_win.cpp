#include "ui/install_window_win.h"

#include <shlobj.h>

#include <thread>

#include "base/fs.h"
#include "base/file_util.h"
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

// WS_VISIBLE is left out of the style; ForegroundSteps shows the window once the first card is set
// up.
constexpr DWORD kMainStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;  // 0x86C80000
// These strings serve at once as control names in the layout, as values of current_card_ and as
// card names in reports, so a change has to fit all three uses.
constexpr const char* kStartCard = "install_start_card";
constexpr const char* kCustomCard = "custom_install_card";
constexpr const char* kInstallingCard = "installing_card";
constexpr const char* kCompleteCard = "install_complete_card";

void SetShown(kit::Window& window, const std::vector<std::string>& names, bool shown) {
  for (const std::string& name : names) RequireControl(window, name)->visible = shown;
}

}  // namespace

// Every configured picture into a fresh folder; an entry is ready only when
// its first download succeeded and the file is there. Runs on its own thread.
static void DownloadCarouselImages(base::fs::path folder, std::vector<config::CarouselImage>& images,
                            std::shared_ptr<std::mutex> lock, WindowEnv::Download download,
                            WindowEnv::Download fallback) {
  base::RemoveAllWithRetry(folder);
  std::error_code ec;
  base::fs::create_directories(folder, ec);
  // The folder lies in the user's temporary folder: pictures are fetched
  // only into one that is where its path says (no link of the user's on the
  // way, which a failed removal above may have left).
  if (!platform::IsPathWhereNamed(folder.wstring())) {
    ZV_LOG_ERROR("[ui] carousel folder {} leads elsewhere, no pictures", base::WideToUtf8(folder.wstring()));
    return;
  }
  std::vector<std::pair<std::string, std::wstring>> work;
  {
    std::lock_guard hold(*lock);
    for (std::size_t i = 0; i < images.size(); ++i) {
      images[i].local_path = (folder / base::Utf8ToWide(base::Format("carousel_{}.png", i))).wstring();
      work.emplace_back(images[i].url, images[i].local_path);
    }
  }
  for (std::size_t i = 0; i < work.size(); ++i) {
    // The pictures are decoded by this elevated process: fetched over TLS only.
    if (!base::IsHttpsUrl(work[i].first)) {
      ZV_LOG_ERROR("[ui] carousel address {} is not https, not fetched", i);
      ZV_LOG("[ui] carousel picture {} not ready", i);
      continue;
    }
    // Whatever stands at the name (a planted link included) goes first.
    if (!base::RemoveTree(work[i].second)) continue;
    const bool ok = download && download(work[i].first, work[i].second);
    if (!ok && fallback) fallback(work[i].first, work[i].second);
    const bool ready = ok && base::fs::exists(work[i].second, ec);
    ZV_LOG("[ui] carousel picture {} {}", i, ready ? "ready" : "not ready");
    std::lock_guard hold(*lock);
    images[i].ready = ready;
  }
}

// ---- InstallWindow ----------------------------------------------------------

InstallWindow::InstallWindow(config::GlobalConfig& config, install::FrontEndEnv env, WindowEnv window_env)
    : InstallUI(config, std::move(env), std::move(window_env)) {
  config.app_install_mode = config::AppInstallModeOn(config) ? 1 : 0;
  auto_install_ = config.install_mode == base::InstallMode::kAutoInstall;
  progress_weight_ = config.app_install_mode != 0 ? 0.18 : 1.0;
  if (config.carousel_images.empty()) return;
  const std::string app = config.app_id.empty() ? "Zentrova" : config.app_id;
  // The id names the pictures' folder: one that could leave it gets none.
  if (!base::IsSafeFolderName(app)) {
    ZV_LOG_ERROR("[ui] app id {} cannot name a folder, no carousel", app);
    config.carousel_images.clear();
    return;
  }
  const base::fs::path folder = base::fs::path(wenv_.product_temp_folder) / L"install-resources" /
                                       base::Utf8ToWide(base::Format("{}_{}", config.channel_id, app));
  std::thread(DownloadCarouselImages, folder, std::ref(config.carousel_images), carousel_lock_, wenv_.download,
              wenv_.download_fallback)
      .detach();
}

// Has to be called between construction and Exec, which reads these flags. It undoes the app mode
// and the 0.18 weight that the constructor may have set, so the bar runs to 100 again.
void InstallWindow::SetReinstall() {
  reinstall_ = true;
  auto_install_ = true;
  config_.app_install_mode = 0;
  progress_weight_ = 1.0;
}

// This test does not itself read app_install_mode. Code that needs the app still to be pending
// checks the mode as well, since a store failure sets that to 0 during the run.
bool InstallWindow::IsAppInstall() const {
  return config::ShouldPullUpApp(config_) && config_.source_trace != "ZevadAva";
}

void InstallWindow::Exec() {
  if (!CreateOrGiveUp(kMainStyle, "installer window")) return;
  SetIcon(ZV_IDI_APP);
  CenterOnOwner();
  if (!reinstall_ && env_.is_product_installed && env_.is_product_installed()) {
    ZV_LOG("quillon already install");
    ShowInstallComplete();
    return;
  }
  current_card_ = kStartCard;
  legacy_ = auto_install_;
  report::ReportStartCard(Facts(), true, legacy_);
  if (auto_install_) {
    OnClickButtonInstall();
  } else {
    UpdateLogoCard(kStartCard);
    // Enabled from the start when consent was given on the command line.
    UpdateInstallButton(authorize_option_->selected);
    install_start_card_->visible = true;
    RequireControl(*this, kCustomCard)->visible = false;
  }
  ForegroundSteps();
  Invalidate();
  ShowModal();
}

void InstallWindow::OnReady() {
  FindBaseControls();
  if (config_.auto_authorize != 0) {
    authorize_option_->selected = true;
    config_.authorized = true;
    UpdateInstallButton(true);
  }
  if (wenv_.brand10_without_store && wenv_.brand10_without_store()) {
    installing_precent_label_->text = DownloadingText(50.0, "");
    installing_progress_->value = 50;
  }
  mini_btn_ = RequireControl(*this, "mini_btn");
  display_card_ = RequireControl(*this, "display_card");
  main_display_card_ = RequireControl(*this, "main_display_card");
  main_logo_card_ = RequireControl(*this, "main_logo_card");
  app_logo_card_ = RequireControl(*this, "app_logo_card");
  app_install_name_label_ = RequireControl(*this, "app_install_name_label");
  app_install_tips_label_ = RequireControl(*this, "app_install_tips_label");
  installing_display_card_ = RequireControl(*this, "installing_display_card");
  expand_btn_ = RequireControl(*this, "expand_btn");
  install_path_edit_ = RequireControl(*this, "install_path_edit");
  start_menu_option_ = RequireControl(*this, "start_menu_option");
  desktop_link_option_ = RequireControl(*this, "desktop_link_option");
  auto_start_option_ = RequireControl(*this, "auto_start_option");
  complete_btn_ = RequireControl(*this, "complete_btn");
  RequireControl(*this, "title_tag_label")->visible = false;
  RequireControl(*this, "main_logo_tag_label")->visible = false;
  SetPadding(mini_btn_, {498, 16, 0, 0});
  for (int i = 0; i < 4; ++i) carousel_dots_[i] = RequireControl(*this, base::Format("carousel_{}_btn", i));
  install_path_edit_->text = base::WideToUtf8(config_.install_dir);
  start_menu_option_->selected = config_.create_start_menu_link != 0;
  desktop_link_option_->selected = config_.create_desktop_link != 0;
  auto_start_option_->selected = config_.auto_start_market != 0;
  feedback_text_ = RequireControl(*this, "feedback_label")->text;
  ControlsReady();
}

void InstallWindow::UpdateLogoCard(const std::string& card) {
  if (IsAppInstall()) {
    main_logo_card_->visible = false;
    app_logo_card_->visible = true;
    app_install_name_label_->text = WindowTitleUtf8();
    // The text offering to open the app appears only on the complete card while the app is still
    // pending; after a failed app install the general text is used there too.
    app_install_tips_label_->text =
        card == kCompleteCard && config_.app_install_mode != 0
            ? base::Format("点击立即打开，自动为您打开{}", WindowTitleUtf8())
            : base::Format("安装{}，在电脑端使用{}", "CorvellZentrova", WindowTitleUtf8());
  } else {
    main_logo_card_->visible = true;
    app_logo_card_->visible = false;
  }
  Invalidate();
}

// Styles the button of the current card. The enabled argument counts only on the start and custom
// cards; the complete card ignores it, and on other cards only a redraw follows.
void InstallWindow::UpdateInstallButton(bool enabled) {
  const bool app = IsAppInstall();
  if (current_card_ == kStartCard || current_card_ == kCustomCard) {
    install_btn_->enabled = enabled;
    const std::string prefix = app ? "img/main_app_btn" : "img/main_btn";
    if (enabled) {
      install_btn_->SetImages(prefix + "_normal.png", prefix + "_hover.png", prefix + "_hover.png");
    } else {
      install_btn_->SetImages(prefix + "_disable.png", prefix + "_disable.png", prefix + "_disable.png");
    }
    install_btn_->disabled_image = prefix + "_disable.png";
    if (app) install_btn_->text_padding.left = 25;
    install_btn_->text_color = enabled ? 0xFFFFFFFFu : 0xFFFF9595u;
  } else if (current_card_ == kCompleteCard) {
    if (app) {
      complete_btn_->SetImages("img/main_app_btn_normal.png", "img/main_app_btn_hover.png", "");
      complete_btn_->text_padding.left = 25;
      if (config_.app_install_mode != 0) complete_btn_->text = "立即打开";
    } else {
      complete_btn_->SetImages("img/main_btn_normal.png", "img/main_btn_hover.png", "");
    }
  }
  Invalidate();
}

// Applies the plan in a fixed order: visibility, pictures, size, carousel timer, current card,
// then reports and completion. When both names are equal nothing happens, so repeated completion
// events are harmless.
void InstallWindow::SwitchCard(const std::string& from, const std::string& to, bool legacy) {
  const CardSwitch plan = PlanSwitchCard(from, to, wenv_.brand10_without_store && wenv_.brand10_without_store());
  if (from == to) return;
  ZV_LOG("[ui] card {} -> {}", from, to);
  // Taken before anything changes, so the report that ends the start card describes the state the
  // user left.
  const report::UiFacts before = Facts();
  SetShown(*this, plan.hide, false);
  SetShown(*this, plan.show, true);
  if (!plan.background.empty() && main_card_) main_card_->bkimage = plan.background;
  // 1 selects the up arrow and -1 the down arrow; another value leaves the pictures as they are.
  if (plan.expand_images == 1) {
    expand_btn_->SetImages("img/expand_up_btn_normal.png", "img/expand_up_btn_hover.png",
                           "img/expand_up_btn_hover.png");
  } else if (plan.expand_images == -1) {
    expand_btn_->SetImages("img/expand_down_btn_normal.png", "img/expand_down_btn_hover.png",
                           "img/expand_down_btn_hover.png");
  }
  if (plan.resize_height > 0) ResizeClient(664, plan.resize_height);
  if (plan.start_carousel) {
    // The first picture is set by hand, as the timer fires for the first time only after 5
    // seconds.
    ShowCarouselPicture(0);
    SetTimer(installing_card_, kCarouselTimer, kCarouselPeriod);
  }
  if (plan.stop_carousel) KillTimer(installing_card_, kCarouselTimer);
  if (plan.changes) {
    // Callers pass current_card_ itself as from, by reference, so after this assignment from names
    // the new card. Code that needs the old name has to stand above this line.
    current_card_ = to;
    legacy_ = false;
  }
  if (plan.report_start_end) report::ReportStartCard(before, false, legacy);
  if (plan.report_custom != 0) report::ReportCustomCard(Facts(), plan.report_custom > 0);
  if (plan.report_installing != 0) report::ReportInstallingCard(Facts(), plan.report_installing > 0);
  // Comes after the card is recorded and the reports are sent, because completion may stop and
  // close the window.
  if (plan.show_complete) ShowInstallComplete();
  Invalidate();
}

void InstallWindow::ShowCarouselPicture(int index) {
  // The download worker sets paths and ready flags under this mutex, so the choice of picture has
  // to be made while holding it.
  std::lock_guard hold(*carousel_lock_);
  display_card_->bkimage = CarouselPicture(index, config_.carousel_images);
  ZV_LOG("[ui] carousel picture {}: {}", index, display_card_->bkimage);
}

void InstallWindow::ShowCarouselImage(int n) {
  carousel_dots_[carousel_index_]->normal_image = "img/carousel_disable_btn.png";
  // Brings any index into 0 to 3, negative ones included: 4 becomes 0, and -1 becomes (-1 + 4) % 4
  // = 3. The old dot has to be dimmed before the index changes.
  carousel_index_ = ((n % 4) + 4) % 4;
  carousel_dots_[carousel_index_]->normal_image = "img/carousel_enable_btn.png";
  ShowCarouselPicture(carousel_index_);
  Invalidate();
}

void InstallWindow::OnNotify(const kit::Notification& n) {
  if (n.type == "timer") {
    if (n.sender == installing_card_ && n.timer_id == kCarouselTimer) ShowCarouselImage(carousel_index_ + 1);
    // Timers of the base window, such as the close lock, share this hook and must still reach the
    // base handler.
    OnBaseNotify(n);
    return;
  }
  if (n.type != "click") return;
  const std::string& name = n.sender->name;
  const report::UiFacts f = Facts();
  if (name == "close_btn") {
    Close(1);
  } else if (name == "mini_btn") {
    report::ReportClick(f, current_card_, "mini_btn");
    PostMessageW(hwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (name == "install_btn") {
    // Disabled before the install starts, so a second click cannot start a second install thread.
    install_btn_->enabled = false;
    OnClickButtonInstall();
  } else if (name == "agreement_label" || name == "policy_label") {
    OpenTermsLink(name);
  } else if (name == "expand_btn" || name == "expand_label") {
    report::ReportClick(f, kStartCard, "expand_btn");
    SwitchCard(current_card_, current_card_ == kStartCard ? kCustomCard : kStartCard, false);
  } else if (name == "browse_btn") {
    OnClickButtonBrowse();
  } else if (name == "complete_btn") {
    OnClickButtonComplete();
  } else if (name == "authorize_option") {
    OnClickOptionAuthorize();
  } else if (name.starts_with("carousel_") && name.ends_with("_btn")) {
    // The prefix is nine characters long, so index 9 is the digit: carousel_2_btn gives 2.
    ShowCarouselImage(name[9] - '0');
  } else if (name == "start_menu_option" || name == "desktop_link_option" || name == "auto_start_option") {
    OnClickOption(n.sender);
  } else if (name == "feedback_icon" || name == "feedback_label") {
    // Built anew for each click, so a feedback group that arrived in the meantime is included.
    const BoxEnv env = MakeBoxEnv();
    FeedbackTipBox::Show(hwnd(), current_card_, env);
    report::ReportClick(Facts(), kInstallingCard, name);
  }
}

void InstallWindow::OnClickOption(kit::Control* option) {
  // As with the consent option, the click comes before the control changes, so the new value is
  // the opposite of the current one.
  const bool on = !option->selected;
  const std::string& name = option->name;
  if (name == "start_menu_option") {
    config_.create_start_menu_link = on ? 1 : 0;
  } else if (name == "desktop_link_option") {
    config_.create_desktop_link = on ? 1 : 0;
    // Set only by a click here, which tells a choice made by the user from the value the option
    // started with.
    config_.desktop_link_changed = true;
  } else {
    config_.auto_start_market = on ? 1 : 0;
  }
  report::ReportClick(Facts(), kCustomCard, name, {{"setup", report::EnableText(on)}});
}

void InstallWindow::OnClickButtonInstall() {
  SwitchCard(current_card_, kInstallingCard, auto_install_);
  // The folder box reaches the config only here, since browsing changes just the text. All copies
  // have to be made before StartInstallThread, so that the task starts with the final choices.
  config_.install_dir = base::Utf8ToWide(install_path_edit_->text);
  config_.create_desktop_link = desktop_link_option_->selected ? 1 : 0;
  config_.create_start_menu_link = start_menu_option_->selected ? 1 : 0;
  config_.auto_start_market = auto_start_option_->selected ? 1 : 0;
  ZV_LOG("[ui] install into {}", install_path_edit_->text);
  StartInstallThread();
  report::ReportClick(Facts(), kStartCard, "install_btn",
                      {{"setup_create_start_menu_link", report::EnableText(start_menu_option_->selected)},
                       {"setup_create_desktop_link", report::EnableText(desktop_link_option_->selected)},
                       {"setup_auto_start_market", report::EnableText(auto_start_option_->selected)}});
}

void InstallWindow::OnClickButtonBrowse() {
  report::ReportClick(Facts(), kCustomCard, "browse_btn");
  BROWSEINFOW info{};
  info.hwndOwner = hwnd();
  info.lpszTitle = L"";
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE picked = SHBrowseForFolderW(&info);
  if (picked == nullptr) return;
  wchar_t buffer[MAX_PATH] = {};
  const bool has_path = SHGetPathFromIDListW(picked, buffer) != FALSE;
  CoTaskMemFree(picked);
  if (!has_path || buffer[0] == 0) return;
  base::fs::path path(buffer);
  std::error_code ec;
  if (!base::fs::is_directory(path, ec) && !base::fs::create_directories(path, ec)) return;
  path /= L"Zentrova";
  const wchar_t letter = static_cast<wchar_t>(towupper(path.wstring()[0]));
  const FolderAdvice advice =
      AdviseInstallFolder(letter, wenv_.is_usb_drive && wenv_.is_usb_drive(letter),
                          wenv_.file_system ? wenv_.file_system(letter) : "", config_.preferred_drive,
                          config_.candidate_drives);
  if (advice.accept) install_path_edit_->text = base::WideToUtf8(path.wstring());
  Invalidate();
  if (!advice.box_card.empty()) {
    const BoxEnv env = MakeBoxEnv();
    TinyMessageBox::Show(hwnd(), advice.box_card, current_card_, "安装建议", advice.box_text, env, "确定", "");
  }
}

void InstallWindow::OnDownloading(const install::InstallState& state) { ShowDownloadProgress(state); }

void InstallWindow::OnInstalling(const install::InstallState& state) {
  installing_precent_label_->text = InstallingText(action_word_, ComponentDisplayName(state.type));
  installing_progress_->value = static_cast<int>(progress_weight_ * 100);
}

void InstallWindow::OnComplete() {
  if (IsAppInstall() && config_.app_install_mode != 0) {
    if (wenv_.launch_store_for_app) wenv_.launch_store_for_app();
    StartStoreWatch();
  } else {
    SwitchCard(current_card_, kCompleteCard, false);
  }
}

void InstallWindow::OnFailed() {
  const std::int32_t code = task_ ? task_->record().exit_code : 0;
  installing_precent_label_->text = FailureText(config_.install_ui, code);
  installing_precent_label_->text_color = 0xFFFF3F3F;
  ZV_LOG("[ui] install failed, error code {}: {}", code, installing_precent_label_->text);
}

void InstallWindow::OnAppEvent(const install::AppEvent& event) {
  // While the engine is being installed, the texts name that component instead of the app.
  const std::string name = event.is_installing_engine ? "虚拟化组件" : WindowTitleUtf8();
  const std::string& state = event.state;
  if (state == "app_downloading") {
    if (!ShowAppDownloadProgress(event.progress, name)) return;
  } else if (state == "app_download_complete") {
    installing_precent_label_->text = config_.app_type == 1 ? "正在启动虚拟化组件，请稍候..." : DownloadingText(100.0, name);
  } else if (state == "app_install_start" || state == "app_installing") {
    installing_precent_label_->text = InstallingText(action_word_, name);
  } else if (state == "app_install_complete") {
    SwitchCard(current_card_, kCompleteCard, false);
  } else if (state == "app_download_error" || state == "app_install_error") {
    // The mode is cleared before the switch, so the complete card and its facts no longer treat
    // the app as pending. The components themselves are installed, which is why this ends as
    // completion.
    config_.app_install_mode = 0;
    SwitchCard(current_card_, kCompleteCard, false);
  } else if (state == "app_download_pause" || state == "app_download_removed" || state == "quillon_store_exit") {
    Close(1);
  }
  ZV_LOG("[ui] app event {}: {}", state, installing_precent_label_->text);
  Invalidate();
}

bool InstallWindow::OnCustomMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  if (message == kMsgStoreGone) {
    // The store left before reporting an end, so this finishes like an app error. If the complete
    // card is already current, SwitchCard does nothing.
    config_.app_install_mode = 0;
    SwitchCard(current_card_, kCompleteCard, false);
    *result = 0;
    return true;
  }
  return InstallUI::OnCustomMessage(message, wparam, lparam, result);
}

// The thread takes the handle and the test function by value, never the window object, as it may
// still be sleeping when the window is gone. The first test comes 10 seconds after the start,
// which gives the store time to appear.
void InstallWindow::StartStoreWatch() {
  // WatchStoreProcess: once the store is gone the window completes.
  std::thread([hwnd = hwnd(), running = wenv_.is_store_running] {
    Sleep(5000);
    do {
      Sleep(5000);
    } while (running && running());
    PostMessageW(hwnd, kMsgStoreGone, 0, 0);
  }).detach();
}

void InstallWindow::ShowInstallComplete() {
  current_card_ = kCompleteCard;
  legacy_ = auto_complete_;
  report::ReportCompleteCard(Facts(), true, legacy_);
  // Also on the already-installed path: the shortcuts are made (or their
  // user's choice kept) whenever the run ends on this card.
  ShortcutStep();
  if (auto_complete_) OnClickButtonComplete();
}

void InstallWindow::OnClickButtonComplete() {
  report::ReportClickLegacy(Facts(), kCompleteCard, "complete_btn", auto_complete_);
  // The store is started before Stop, which hides and closes the window; a pullup_type of 0 ends
  // the run without starting it.
  if (config_.pullup_type != 0 && env_.launch_store) env_.launch_store();
  Stop();
}

}  // namespace ui
