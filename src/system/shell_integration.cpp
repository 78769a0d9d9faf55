/*
 * Turns the product's paths into registry values, command lines and link descriptions, and hands
 * them to the registry store and the ShellOps callbacks, which do the real work. Every registry
 * access names the 64-bit view, so a 32-bit and a 64-bit process see the same values. Methods that
 * write several values and return a result keep going after a failure and report success only if
 * all writes succeeded. Callbacks may be empty and are tested before use. Two methods build on
 * others: the desktop link sets its mark once the link exists, and registering the context menu
 * first unregisters it.
 */
#include "system/shell_integration.h"

#include <map>
#include <stdexcept>

#include "base/option_string.h"

namespace shell {
namespace {

using base::Hive;
using base::RegView;

// Both roots end in a backslash, so a key name is appended directly.
constexpr const wchar_t* kUninstallRoot = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const wchar_t* kClasses = L"SOFTWARE\\Classes\\";

}  // namespace

std::wstring ClientFolder(const base::ProductPaths& paths) { return paths.InstallPath() + L"\\Application"; }

bool ShellIntegration::WriteUninstallEntry(const std::wstring& key_name, const std::wstring& uninstall_string,
                                           const std::wstring& display_icon, const std::wstring& display_name,
                                           const std::wstring& display_version, const std::wstring& publisher) {
  const std::wstring key = kUninstallRoot + key_name;
  bool ok = true;
  for (const auto& [name, value] : {std::pair{L"DisplayIcon", display_icon}, std::pair{L"DisplayName", display_name},
                                    std::pair{L"DisplayVersion", display_version},
                                    std::pair{L"Publisher", publisher},
                                    std::pair{L"UninstallString", uninstall_string}}) {
    // The write stands before `&& ok`; the other way round, one failure would short-circuit and
    // skip the remaining values.
    ok = registry_.WriteString(Hive::kLocalMachine, key, name, value, RegView::k64) && ok;
  }
  return ok;
}

bool ShellIntegration::RegisterUrlProtocol(const std::wstring& scheme, const std::wstring& description,
                                           const std::wstring& exe_path) {
  const std::wstring key = kClasses + scheme;
  bool ok = registry_.WriteString(Hive::kLocalMachine, key, L"", description, RegView::k64);
  // Windows treats a class key as a URL scheme because a value named "URL Protocol" exists there.
  ok = registry_.WriteString(Hive::kLocalMachine, key, L"URL Protocol", exe_path, RegView::k64) && ok;
  ok = registry_.WriteString(Hive::kLocalMachine, key + L"\\DefaultIcon", L"DefaultIcon", exe_path + L",1",
                             RegView::k64) && ok;
  ok = registry_.WriteString(Hive::kLocalMachine, key + L"\\shell", L"", L"", RegView::k64) && ok;
  ok = registry_.WriteString(Hive::kLocalMachine, key + L"\\shell\\open", L"", L"", RegView::k64) && ok;
  // The path is quoted because it can contain spaces, as under "Program Files"; the shell replaces
  // %1 with the URL being opened.
  ok = registry_.WriteString(Hive::kLocalMachine, key + L"\\shell\\open\\command", L"",
                             L"\"" + exe_path + L"\" \"%1\"", RegView::k64) && ok;
  return ok;
}

bool ShellIntegration::RegisterProductShell(const std::wstring& display_version) {
  const std::wstring client = ClientFolder(paths_);
  const std::wstring uninstaller = client + L"\\Uninstall.exe";
  const std::wstring uninstall_string = L"\"" + uninstaller + L"\" --oem-uninstall=" + kProductTitle;
  // Both results are taken before they are combined, so a failed uninstall entry does not keep the
  // protocol from being registered.
  const bool entry =
      WriteUninstallEntry(L"Zentrova", uninstall_string, uninstaller, kDisplayName, display_version, kPublisher);
  const bool protocol = RegisterUrlProtocol(L"Zentrova", L"Zentrova class", client + L"\\ZentrovaLauncher.exe");
  return entry && protocol;
}

// `from` travels in the link's arguments: 2 gives --from "2" --launch-proc-name "Zentrova.exe",
// which tells the launcher where it was started from.
bool ShellIntegration::CreateProductShortcut(Place place, int from) {
  Shortcut shortcut;
  shortcut.arguments = base::BuildOptionString(
      std::map<std::wstring, std::wstring>{{L"from", std::to_wstring(from)}, {L"launch-proc-name", L"Zentrova.exe"}});
  const std::wstring file_name = std::wstring(kProductTitle) + L".lnk";
  shortcut.target = ClientFolder(paths_) + L"\\ZentrovaLauncher.exe";
  // A missing callback is treated like a folder that could not be found; both end in false below.
  const std::optional<std::wstring> folder =
      place == Place::kDesktop ? (ops_.desktop_folder ? ops_.desktop_folder() : std::nullopt)
                               : (ops_.common_programs_folder ? ops_.common_programs_folder() : std::nullopt);
  // Only origin 2, the one CreateDesktopLink passes, records its link path; a Start-menu link made
  // with 4 leaves LastLnk as it was.
  if (from == 2 && folder) {
    registry_.WriteString(Hive::kCurrentUser, base::ProductPaths::EnvKey() + L"\\Values", L"LastLnk",
                          *folder + L"\\" + file_name, RegView::k64);
  }
  if (!folder || !ops_.create_link) return false;
  shortcut.link = *folder + L"\\" + file_name;
  return ops_.create_link(shortcut);
}

// The mark follows a successful creation only, so after a failure DesktopLinkMarked still gives
// its earlier answer.
bool ShellIntegration::CreateDesktopLink() {
  if (!CreateProductShortcut(Place::kDesktop, 2)) return false;
  MarkDesktopLink();
  return true;
}

namespace {
const std::wstring kMarkKey = std::wstring(base::ProductPaths::kProductKey) + L"\\Mark";
constexpr const wchar_t* kDesktopLinkMark = L"verur.sdk.desktop_link.mark";
}  // namespace

bool ShellIntegration::DesktopLinkMarked() const {
  // An absent mark and a stored 0 both count as not marked.
  return registry_.ReadQword(Hive::kCurrentUser, kMarkKey, kDesktopLinkMark, RegView::k64).value_or(0) != 0;
}

void ShellIntegration::SetProductMark(const std::wstring& name) {
  registry_.WriteQword(Hive::kCurrentUser, kMarkKey, name, 1, RegView::k64);
}

void ShellIntegration::MarkDesktopLink() {
  registry_.WriteQword(Hive::kCurrentUser, kMarkKey, kDesktopLinkMark, 1, RegView::k64);
}

// Points .apk at the Quillon.apk class in both hives, then fills in that class's icon and open
// commands. Other client types are turned away before anything is written.
bool ShellIntegration::RegisterApkAssociation() {
  const std::int64_t client_type = paths_.ClientType();
  if (client_type != 0 && client_type != 2) return false;
  bool ok = true;
  bool changed = false;
  for (const Hive hive : {Hive::kCurrentUser, Hive::kLocalMachine}) {
    // The placeholder stands for an absent value. It differs from L"Quillon.apk", so a hive
    // without an association is written and counted as changed.
    const std::wstring now =
        registry_.ReadString(hive, L"Software\\Classes\\.apk", L"", RegView::k64).value_or(L"DEFAULT_VALUE");
    if (now != L"Quillon.apk") {
      ok = registry_.WriteString(hive, L"Software\\Classes\\.apk", L"", L"Quillon.apk", RegView::k64) && ok;
      changed = true;
    }
  }
  const std::wstring client = ClientFolder(paths_);
  // Icon and commands are rewritten on every call, even when .apk was already associated, so they
  // follow the current client folder.
  for (const Hive hive : {Hive::kCurrentUser, Hive::kLocalMachine}) {
    ok = registry_.WriteString(hive, L"Software\\Classes\\Quillon.apk\\DefaultIcon", L"", client + L"\\apk.ico",
                               RegView::k64) && ok;
  }
  const std::wstring command =
      client + L"\\ZentrovaLauncher.exe " +
      base::BuildOptionString(std::map<std::wstring, std::wstring>{
          {L"from", L"13"}, {L"launch-proc-name", L"Zentrova.exe"}, {L"local-install", L"%1"}});
  // Two verbs in two hives make four writes, all with the same command.
  for (const wchar_t* verb : {L"open", L"使用CorvellAppvora打开"}) {
    for (const Hive hive : {Hive::kCurrentUser, Hive::kLocalMachine}) {
      ok = registry_.WriteString(hive, std::wstring(L"Software\\Classes\\Quillon.apk\\shell\\") + verb + L"\\command",
                                 L"", command, RegView::k64) && ok;
    }
  }
  // Sent after the last key is written, so the shell does not reread a half-finished class, and at
  // most once per call even if both hives changed.
  if (changed && ops_.notify_association_changed) ops_.notify_association_changed();
  return ok;
}

// These switches live in HKEY_LOCAL_MACHINE, while ReadSetting looks under the same subkey in
// HKEY_CURRENT_USER and has no default for either name.
void ShellIntegration::WriteAutoStartSwitches(bool on) {
  const std::wstring settings = base::ProductPaths::SettingsKey();
  registry_.WriteQword(Hive::kLocalMachine, settings, L"QuillonAutoStartSwitch", on ? 1 : 0, RegView::k64);
  registry_.WriteQword(Hive::kLocalMachine, settings, L"AppStoreAutoStartSwitch", on ? 1 : 0, RegView::k64);
  (void)registry_.ReadQword(Hive::kLocalMachine, settings, L"AppStoreAutoStartSwitch", RegView::k64);
}

namespace {

struct MenuFiles {
  std::wstring program, extension, assistant;
};

// The paths include the versioned folder, so they change with the product version that
// ProductPaths reports.
MenuFiles ContextMenuFiles(const base::ProductPaths& paths) {
  const std::wstring versioned = paths.ProductFolder(base::kEmulatorKind);
  return {versioned + L"\\win11_context_menu\\RUdirUrevovuZaraVud.exe", versioned + L"\\context_menu_ext.dll",
          versioned + L"\\QuillonAiAssistantContextMenu.dll"};
}

}  // namespace

bool ShellIntegration::UnregisterContextMenu() {
  const MenuFiles f = ContextMenuFiles(paths_);
  // Without the callback the version is 0.0.0, which matches neither check, so both version-bound
  // steps are skipped.
  const WindowsVersion v = ops_.windows_version ? ops_.windows_version() : WindowsVersion{};
  bool ok = true;
  if (v.IsWindows11()) ok = ops_.run_and_wait && ops_.run_and_wait(f.program, L"/u") == 0;
  // Windows 11 reports major 10 and passes this check too, so both its menu program and the
  // extension are removed there. The call comes before `&& ok` and so runs even if the first step
  // failed.
  if (v.IsWindows10OrLater()) {
    ok = ops_.run_and_wait && ops_.run_and_wait(L"regsvr32", L"/s /u \"" + f.extension + L"\"") == 0 && ok;
  }
  // The assistant's exit code is not part of the result, here or in RegisterContextMenu.
  if (ops_.file_exists && ops_.file_exists(f.assistant) && ops_.run_regsvr32) ops_.run_regsvr32(f.assistant, true);
  return ok;
}

bool ShellIntegration::RegisterContextMenu() {
  // The result is ignored, so a removal that fails does not stop the registration.
  UnregisterContextMenu();
  const MenuFiles f = ContextMenuFiles(paths_);
  const WindowsVersion v = ops_.windows_version ? ops_.windows_version() : WindowsVersion{};
  bool ok = true;
  // Unlike removal, this picks one handler: build 22631 runs the menu program with /i, build 19045
  // registers the extension through regsvr32.
  if (v.IsWindows11()) {
    ok = ops_.run_and_wait && ops_.run_and_wait(f.program, L"/i") == 0;
  } else if (v.IsWindows10OrLater()) {
    ok = ops_.run_and_wait && ops_.run_and_wait(L"regsvr32", L"/s \"" + f.extension + L"\"") == 0;
  }
  if (ops_.file_exists && ops_.file_exists(f.assistant) && ops_.run_regsvr32) ops_.run_regsvr32(f.assistant, false);
  return ok;
}

std::int64_t ShellIntegration::ReadSetting(const std::wstring& name) {
  static const std::map<std::wstring, std::int64_t> kDefaults{{L"PreDownloadSwitch", 1}};
  const auto def = kDefaults.find(name);
  // The name is checked before the registry is read, so an unlisted setting throws even if a value
  // is stored for it.
  if (def == kDefaults.end()) throw std::out_of_range("no built-in default for this setting");
  const auto value = registry_.ReadQword(Hive::kCurrentUser, base::ProductPaths::SettingsKey(), name, RegView::k64);
  // A stored 0 is a real value and wins over a default of 1; the default applies only when there
  // is nothing to read.
  return value ? static_cast<std::int64_t>(*value) : def->second;
}

}  // namespace shell
