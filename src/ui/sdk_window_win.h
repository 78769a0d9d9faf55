// SdkWindow: the compact window an app's SDK starts the installer with
// (install-ui 1): run or install this app? Then a one-line progress view
// that closes itself once the store reports the app ready. Shares InstallUI
// (notification marshalling, close lock, quit box, Stop, events) with the
// main window.
//
// Threads: as InstallUI. LoadAppInfo runs in the constructor, before the
// window exists, and may wait on the network.
#pragma once

#include <string>

#include "ui/install_ui_win.h"

namespace ui {

class SdkWindow : public InstallUI {
 public:
  SdkWindow(config::GlobalConfig& config, install::FrontEndEnv env, WindowEnv window_env);
  void Exec() override;
  void OnAppEvent(const install::AppEvent& event) override;
  void UpdateInstallButton(bool enabled) override;

 protected:
  const wchar_t* ClassName() const override { return L"quillon_install_sdk"; }
  std::string SkinFile() const override { return "quillo_install_sdk_ui.xml"; }
  void OnReady() override;
  void OnNotify(const kit::Notification& n) override;
  void OnDownloading(const install::InstallState& state) override;
  void OnInstalling(const install::InstallState& state) override;
  void OnComplete() override;
  void OnFailed() override;

 private:
  void LoadAppInfo();
  void SetStartTexts();
  void SetInstallingTexts();
  void ShowSdkFailure();
  void FinishSdkInstall(bool launch);
  void OnClickSdkInstall();
  bool ProductInstalled() const;

  // The app's icon, downloaded into the product's temporary folder ("":
  // none, the skin's stays).
  std::wstring icon_path_;
  bool download_seen_ = false;
  // The card's own texts; the app's caption and name; the way out.
  kit::Control* title_label_ = nullptr;
  kit::Control* content_label_ = nullptr;
  kit::Control* app_label_ = nullptr;
  kit::Control* app_name_label_ = nullptr;
  kit::Control* cancel_btn_ = nullptr;
};

}  // namespace ui
