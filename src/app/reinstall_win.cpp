// The reinstall: the store UI library restored from its backup, the shell
// entries written again, the store and net-bar peers told over IPC.
#include "app/services_win.h"
#include "app/trusted_publisher_win.h"

#include <windows.h>

#include "base/text.h"
#include "config/global_config.h"
#include "install/reinstall_task.h"
#include "ipc/ipc.h"

namespace app {

// The reinstall's steps on this machine: the kept store UI library, the shell
// entries, and the store and net-bar peers over IPC.
install::ReinstallEnv MakeReinstallEnv() {
  const base::ProductPaths& paths = *Process().paths;
  config::GlobalConfig& c = config::Config();
  install::ReinstallEnv env;
  env.backup = paths.DefaultAppDataDir() + L"\\quillon.bak";
  env.library = paths.ProductFolder(base::kEmulatorKind) + L"\\store_ui_dll.dll";
  // The backup lies in the user's roaming folder, the library goes into the
  // product's folder and is loaded by the store: only a library of our
  // publisher is copied, from the very handle its signature was checked on.
  env.copy_replacing = [](const std::wstring& from, const std::wstring& to) {
    std::string refused;
    const DWORD error = CopySignedFile(from, to, refused);
    if (error == 0) return true;
    if (!refused.empty()) ZV_LOG_ERROR("the backup {} is refused: {}", base::WideToUtf8(from), refused);
    ZV_LOG_ERROR("copy {} to {} failed, native code: {}", base::WideToUtf8(from), base::WideToUtf8(to), error);
    return false;
  };
  env.create_desktop_link = [] { return ProductShell().CreateDesktopLink(); };
  env.create_start_menu_link = [] { return ProductShell().CreateProductShortcut(kStartMenu, 4); };
  env.register_apk_association = [] { return ProductShell().RegisterApkAssociation(); };
  env.register_context_menu = [] { return ProductShell().RegisterContextMenu(); };
  env.register_product_shell = [&c] {
    // A reinstall asks no service for its release, so unless the install
    // configuration names one, the version shown in the uninstall entry is
    // the one the first install registered (not the placeholder "1.0.0.0").
    std::wstring version = base::Utf8ToWide(c.quillon_main_version);
    if (version == L"1.0.0.0") version = Process().paths->Version(base::kProductKind);
    return ProductShell().RegisterProductShell(version);
  };
  env.send_global = [](const ipc::IpcPacket& packet) { return ipc::IpcSend(packet, ipc::kGlobal); };
  env.query_netbar = [] { ipc::IpcQuery(ipc::kClientNetbar, ipc::kQueryNetbar, nullptr, 2000, ipc::kAutomatic); };
  return env;
}

}  // namespace app
