// Reinstall: the task run instead of Install when the product is installed in
// the reduced store mode (BrandCode 10 and no store UI library): it switches
// the product back to the normal store mode, redoes the shell steps and tells
// the store to show itself.
//
// Threads: Execute on the install thread; Cancel, Pause and Resume do nothing.
#pragma once

#include <functional>
#include <string>

#include "install/install_impl.h"

namespace install {

struct ReinstallEnv {
  std::wstring backup;   // "quillon.bak" in the product's application data folder
  std::wstring library;  // "store_ui_dll.dll" in the application version folder
  std::function<bool(const std::wstring& from, const std::wstring& to)> copy_replacing;
  std::function<bool()> create_desktop_link;
  std::function<bool()> create_start_menu_link;
  std::function<bool()> register_apk_association;
  std::function<bool()> register_context_menu;
  std::function<bool()> register_product_shell;
  // Message 10011 to the store, delivered in this process too, Global namespace.
  std::function<bool(const ipc::IpcPacket&)> send_global;
  std::function<void()> query_netbar;  // query 10015 to client 70001, 2000 ms, answer unused
};

class Reinstall : public InstallImpl {
 public:
  Reinstall(config::GlobalConfig& config, std::weak_ptr<IInstallNotify> notify, InstallEnv env, ReinstallEnv re)
      : InstallImpl(config, std::move(notify), std::move(env)), re_(std::move(re)) {}

  std::int32_t Execute() override;
  void Cancel() override {}
  void Pause() override {}
  void Resume() override {}

 private:
  ReinstallEnv re_;
};

}  // namespace install
