// What makes the installed product part of the Windows shell: the entry in
// the installed-programs list, the "Zentrova" URL protocol, the desktop and
// Start-menu shortcuts, the .apk association and the auto-start switches.
// Registry values go through base::RegistryStore; links, folders and the
// shell's change notification through ShellOps (system/shell_ops_win on
// Windows), so what is written is tested on the host too.
//
// Threads: the install thread (COM initialised there for the links).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/product_paths.h"
#include "base/registry_store.h"

namespace shell {

struct Shortcut {
  std::wstring target;
  std::wstring link;
  std::wstring arguments;
  std::wstring description;
  std::wstring icon;
};

struct WindowsVersion {
  std::uint32_t major = 0, minor = 0, build = 0;
  bool IsWindows11() const { return major == 10 && build >= 22000; }
  bool IsWindows10OrLater() const { return major > 9 || (major == 6 && minor == 4); }
};

struct ShellOps {
  std::function<bool(const Shortcut&)> create_link;  // replaces an existing file of that name
  std::function<std::optional<std::wstring>()> desktop_folder;          // the user's, created if missing
  std::function<std::optional<std::wstring>()> common_programs_folder;  // all users' Start menu programs
  std::function<void()> notify_association_changed;
  // Programs for the context-menu steps: RunProcess with waiting, and
  // RunRegsvr32 (exit codes; 0xFFFFFFFF when it cannot start).
  std::function<std::uint32_t(const std::wstring& file, const std::wstring& parameters)> run_and_wait;
  std::function<std::uint32_t(const std::wstring& dll, bool unregister)> run_regsvr32;
  std::function<bool(const std::wstring& path)> file_exists;
  std::function<WindowsVersion()> windows_version;
};

inline constexpr const wchar_t* kProductTitle = L"CorvellZentrova-畅玩手机游戏";
inline constexpr const wchar_t* kDisplayName = L"CorvellZentrova";
inline constexpr const wchar_t* kPublisher = L"Corvelltech";

// The folder of the store client (component 1): "<InstallPath>\Application".
std::wstring ClientFolder(const base::ProductPaths& paths);

class ShellIntegration {
 public:
  ShellIntegration(base::RegistryStore& registry, const base::ProductPaths& paths, ShellOps ops)
      : registry_(registry), paths_(paths), ops_(std::move(ops)) {}

  bool WriteUninstallEntry(const std::wstring& key_name, const std::wstring& uninstall_string,
                           const std::wstring& display_icon, const std::wstring& display_name,
                           const std::wstring& display_version, const std::wstring& publisher);
  // Written under HKLM\SOFTWARE\Classes, the machine half of HKEY_CLASSES_ROOT.
  bool RegisterUrlProtocol(const std::wstring& scheme, const std::wstring& description, const std::wstring& exe_path);
  bool RegisterProductShell(const std::wstring& display_version);

  enum class Place { kDesktop, kStartMenu };
  bool CreateProductShortcut(Place place, int from);
  bool CreateDesktopLink();
  // The persistent mark that a desktop shortcut was made (or declined), so
  // later runs leave the desktop alone: QWORD "verur.sdk.desktop_link.mark"
  // in the product key's Mark subkey, HKEY_CURRENT_USER.
  bool DesktopLinkMarked() const;
  void MarkDesktopLink();
  // A product mark: QWORD `name` = 1 in the same Mark subkey ("verur.sdk.mark":
  // an app's SDK got the engine service through this installer).
  void SetProductMark(const std::wstring& name);
  // Only for ClientType 0 or 2.
  bool RegisterApkAssociation();
  void WriteAutoStartSwitches(bool on);
  // The context-menu handlers in the client's versioned folder: the Windows
  // 11 menu program, the shell extension (Windows 10 and later) and the
  // assistant extension when present.
  bool UnregisterContextMenu();
  bool RegisterContextMenu();
  // A QWORD setting of HKCU with its built-in default ("PreDownloadSwitch": 1).
  std::int64_t ReadSetting(const std::wstring& name);

 private:
  base::RegistryStore& registry_;
  const base::ProductPaths& paths_;
  ShellOps ops_;
};

}  // namespace shell
