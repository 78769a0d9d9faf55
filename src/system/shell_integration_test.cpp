/*
 * Runs ShellIntegration against an in-memory registry and recording callbacks, so no real
 * registry, link or process is touched. The fixture supplies the paths, the folders and a link
 * creator whose result a test can switch. Each test calls the public methods and then compares the
 * exact registry strings, links or command sequence left behind. ShellIntegration takes its own
 * copy of the callbacks, so a test has to set them before it constructs the object.
 */
#include "system/shell_integration.h"

#include <gtest/gtest.h>

#include "base/memory_registry_store.h"

namespace {

using base::Hive;
using base::RegView;

class ShellTest : public testing::Test {
 protected:
  // Callbacks not set here stay empty; the context-menu test supplies those it needs.
  ShellTest() : paths_(registry_, {L"C:\\Program Files", L"C:\\ProgramData", L"C:\\Temp"}, false) {
    // Capturing `this` means link_ok_ and links_ are looked up at call time, so a test can change
    // the outcome even after ops_ has been copied.
    ops_.create_link = [this](const shell::Shortcut& s) {
      links_.push_back(s);
      return link_ok_;
    };
    ops_.desktop_folder = [] { return std::optional<std::wstring>(L"C:\\Users\\u\\Desktop"); };
    ops_.common_programs_folder = [] { return std::optional<std::wstring>(L"C:\\ProgramData\\Start Menu\\Programs"); };
    ops_.notify_association_changed = [this] { ++notified_; };
  }
  std::wstring Read(Hive hive, const std::wstring& key, const std::wstring& name) {
    // The marker keeps an absent value apart from one stored as an empty string.
    return registry_.ReadString(hive, key, name, RegView::k64).value_or(L"<missing>");
  }

  // Must stay declared before paths_, which is constructed with it; members are initialised in
  // declaration order.
  base::MemoryRegistryStore registry_;
  base::ProductPaths paths_;
  shell::ShellOps ops_;
  std::vector<shell::Shortcut> links_;
  bool link_ok_ = true;
  int notified_ = 0;
};

TEST_F(ShellTest, UninstallEntryAndUrlProtocol) {
  shell::ShellIntegration s(registry_, paths_, ops_);
  ASSERT_TRUE(s.RegisterProductShell(L"5.3.0.0"));
  const std::wstring u = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zentrova";
  const std::wstring client = L"C:\\Program Files\\Corvell\\Zentrova\\Application";
  // The icon shown in the installed-programs list is the uninstaller itself, without the quotes
  // that UninstallString needs.
  EXPECT_EQ(Read(Hive::kLocalMachine, u, L"DisplayIcon"), client + L"\\Uninstall.exe");
  EXPECT_EQ(Read(Hive::kLocalMachine, u, L"DisplayName"), L"CorvellZentrova");
  EXPECT_EQ(Read(Hive::kLocalMachine, u, L"DisplayVersion"), L"5.3.0.0");
  EXPECT_EQ(Read(Hive::kLocalMachine, u, L"Publisher"), L"Corvelltech");
  EXPECT_EQ(Read(Hive::kLocalMachine, u, L"UninstallString"),
            L"\"" + client + L"\\Uninstall.exe\" --oem-uninstall=CorvellZentrova-畅玩手机游戏");
  const std::wstring c = L"SOFTWARE\\Classes\\Zentrova";
  const std::wstring launcher = client + L"\\ZentrovaLauncher.exe";
  EXPECT_EQ(Read(Hive::kLocalMachine, c, L""), L"Zentrova class");
  EXPECT_EQ(Read(Hive::kLocalMachine, c, L"URL Protocol"), launcher);
  EXPECT_EQ(Read(Hive::kLocalMachine, c + L"\\DefaultIcon", L"DefaultIcon"), launcher + L",1");
  // Expected text is the quoted launcher followed by "%1", so a path with spaces and the URL
  // arrive as separate arguments.
  EXPECT_EQ(Read(Hive::kLocalMachine, c + L"\\shell\\open\\command", L""), L"\"" + launcher + L"\" \"%1\"");
}

TEST_F(ShellTest, ShortcutsAndTheirMarks) {
  shell::ShellIntegration s(registry_, paths_, ops_);
  ASSERT_TRUE(s.CreateDesktopLink());
  // Origin 4 differs from the desktop link's 2, which lets the LastLnk check below tell the two
  // apart.
  ASSERT_TRUE(s.CreateProductShortcut(shell::ShellIntegration::Place::kStartMenu, 4));
  ASSERT_EQ(links_.size(), 2u);
  EXPECT_EQ(links_[0].link, L"C:\\Users\\u\\Desktop\\CorvellZentrova-畅玩手机游戏.lnk");
  // The trailing space is part of what BuildOptionString produces and has to be in the expected
  // text.
  EXPECT_EQ(links_[0].arguments, L"--from \"2\" --launch-proc-name \"Zentrova.exe\" ");
  EXPECT_EQ(links_[0].target, L"C:\\Program Files\\Corvell\\Zentrova\\Application\\ZentrovaLauncher.exe");
  EXPECT_TRUE(links_[0].icon.empty());
  EXPECT_EQ(links_[1].link, L"C:\\ProgramData\\Start Menu\\Programs\\CorvellZentrova-畅玩手机游戏.lnk");
  EXPECT_EQ(links_[1].arguments, L"--from \"4\" --launch-proc-name \"Zentrova.exe\" ");
  // Still the desktop link, although the Start-menu link was made later.
  EXPECT_EQ(Read(Hive::kCurrentUser, L"SOFTWARE\\Corvell\\Zentrova\\Env\\Values", L"LastLnk"), links_[0].link);
  EXPECT_EQ(registry_.ReadQword(Hive::kCurrentUser, L"SOFTWARE\\Corvell\\Zentrova\\Mark",
                                L"verur.sdk.desktop_link.mark", RegView::k64),
            1u);
  link_ok_ = false;
  // A new store is needed because registry_ already carries the mark from the first half; with it,
  // the failed link can be seen to leave none.
  base::MemoryRegistryStore fresh;
  shell::ShellIntegration s2(fresh, paths_, ops_);
  EXPECT_FALSE(s2.CreateDesktopLink());
  EXPECT_FALSE(fresh.ReadQword(Hive::kCurrentUser, L"SOFTWARE\\Corvell\\Zentrova\\Mark",
                               L"verur.sdk.desktop_link.mark", RegView::k64));
}

TEST_F(ShellTest, ApkAssociationOnlyForItsClientTypesAndNotifiesOnChange) {
  shell::ShellIntegration s(registry_, paths_, ops_);
  // Type 1 is neither 0 nor 2, so the call must fail and, as the next check shows, leave .apk
  // untouched.
  registry_.WriteQword(Hive::kCurrentUser, L"SOFTWARE\\Corvell\\Zentrova", L"ClientType", 1, RegView::k64);
  EXPECT_FALSE(s.RegisterApkAssociation());
  EXPECT_EQ(Read(Hive::kCurrentUser, L"Software\\Classes\\.apk", L""), L"<missing>");
  registry_.WriteQword(Hive::kCurrentUser, L"SOFTWARE\\Corvell\\Zentrova", L"ClientType", 0, RegView::k64);
  ASSERT_TRUE(s.RegisterApkAssociation());
  // Both hives lacked the association and both were written, yet there is one notification for the
  // whole call.
  EXPECT_EQ(notified_, 1);
  EXPECT_EQ(Read(Hive::kLocalMachine, L"Software\\Classes\\.apk", L""), L"Quillon.apk");
  // The command is the same for both verbs; %1 sits inside the local-install option, where the
  // shell puts the path of the opened file.
  EXPECT_EQ(Read(Hive::kCurrentUser, L"Software\\Classes\\Quillon.apk\\shell\\open\\command", L""),
            L"C:\\Program Files\\Corvell\\Zentrova\\Application\\ZentrovaLauncher.exe --from \"13\" "
            L"--launch-proc-name \"Zentrova.exe\" --local-install \"%1\" ");
  ASSERT_TRUE(s.RegisterApkAssociation());
  EXPECT_EQ(notified_, 1) << "already associated in both hives: no notification";
}

TEST_F(ShellTest, AutoStartSwitchesAndSettings) {
  shell::ShellIntegration s(registry_, paths_, ops_);
  s.WriteAutoStartSwitches(false);
  const std::wstring settings = L"SOFTWARE\\Corvell\\Zentrova\\Settings\\ZentrovaSettings";
  EXPECT_EQ(registry_.ReadQword(Hive::kLocalMachine, settings, L"QuillonAutoStartSwitch", RegView::k64), 0u);
  EXPECT_EQ(registry_.ReadQword(Hive::kLocalMachine, settings, L"AppStoreAutoStartSwitch", RegView::k64), 0u);
  // Nothing is stored yet, so the built-in default answers.
  EXPECT_EQ(s.ReadSetting(L"PreDownloadSwitch"), 1);
  registry_.WriteQword(Hive::kCurrentUser, settings, L"PreDownloadSwitch", 0, RegView::k64);
  // Shows that a stored 0 is not mistaken for a missing value, which would give 1 again.
  EXPECT_EQ(s.ReadSetting(L"PreDownloadSwitch"), 0);
  EXPECT_THROW(s.ReadSetting(L"Unknown"), std::out_of_range);
}

TEST_F(ShellTest, ContextMenuByWindowsVersion) {
  std::vector<std::wstring> runs;
  ops_.run_and_wait = [&](const std::wstring& file, const std::wstring& params) {
    // Programs are cut to their file name to keep the expectations short, while parameters stay
    // whole, so the extension's full quoted path is still checked.
    runs.push_back(file.substr(file.find_last_of(L'\\') + 1) + L" " + params);
    return 0u;
  };
  ops_.run_regsvr32 = [&](const std::wstring& dll, bool unregister) {
    runs.push_back(std::wstring(L"regsvr32 ") + (unregister ? L"/u " : L"") + dll.substr(dll.find_last_of(L'\\') + 1));
    return 0u;
  };
  bool assistant = false;
  // One flag answers for every path; the code under test asks only about the assistant library.
  ops_.file_exists = [&](const std::wstring&) { return assistant; };
  const std::wstring ext = L"\"C:\\Program Files\\Corvell\\Zentrova\\Application\\1.0.0.0\\context_menu_ext.dll\"";
  // Major 10 with build 22631 is at or above 22000 and so counts as Windows 11.
  ops_.windows_version = [] { return shell::WindowsVersion{10, 0, 22631}; };
  ASSERT_TRUE(shell::ShellIntegration(registry_, paths_, ops_).RegisterContextMenu());
  // The first two entries are the removal that registration starts with: the program and the
  // extension. Only the program is then installed, and the absent assistant adds nothing.
  EXPECT_EQ(runs, (std::vector<std::wstring>{L"RUdirUrevovuZaraVud.exe /u", L"regsvr32 /s /u " + ext,
                                             L"RUdirUrevovuZaraVud.exe /i"}));
  runs.clear();
  assistant = true;
  // Build 19045 is below 22000, so the Windows 11 program must not appear at all.
  ops_.windows_version = [] { return shell::WindowsVersion{10, 0, 19045}; };
  ASSERT_TRUE(shell::ShellIntegration(registry_, paths_, ops_).RegisterContextMenu());
  // Removal of extension and assistant comes first, then their registration in the same order.
  EXPECT_EQ(runs, (std::vector<std::wstring>{L"regsvr32 /s /u " + ext, L"regsvr32 /u QuillonAiAssistantContextMenu.dll",
                                             L"regsvr32 /s " + ext, L"regsvr32 QuillonAiAssistantContextMenu.dll"}));
  // Any exit code other than 0 is a failure; the object is built anew so that it copies this
  // callback.
  ops_.run_and_wait = [](const std::wstring&, const std::wstring&) { return 5u; };
  EXPECT_FALSE(shell::ShellIntegration(registry_, paths_, ops_).RegisterContextMenu());
}

}  // namespace
