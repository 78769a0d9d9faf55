// Shell links against Wine's real shell.
#include "system/shell_ops_win.h"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(ShellOpsWin, ShellLinkReplacesAnExistingFile) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  const fs::path dir = test_support::FreshTestDir("zv_lnk_");
  const std::wstring link = (dir / L"Zentrova 快捷方式.lnk").wstring();
  // Leaves an empty file under the link's name and closes it at once, so that no open handle
  // blocks the replacement.
  CloseHandle(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));  // in the way
  // The fields are target, link, arguments, description and icon; the last two stay empty.
  ASSERT_TRUE(shell::CreateShellLink({L"C:\\Program Files\\Corvell\\Zentrova\\Application\\ZentrovaLauncher.exe",
                                         link, L"--from \"2\" ", L"", L""}));
  IShellLinkW* shell_link = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                         reinterpret_cast<void**>(&shell_link))));
  // Loading the file into a separate link object proves what was saved, not what CreateShellLink
  // held in memory.
  IPersistFile* file = nullptr;
  ASSERT_TRUE(SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
  ASSERT_TRUE(SUCCEEDED(file->Load(link.c_str(), STGM_READ)));
  wchar_t text[MAX_PATH];
  shell_link->GetArguments(text, MAX_PATH);
  EXPECT_STREQ(text, L"--from \"2\" ");
  shell_link->GetPath(text, MAX_PATH, nullptr, 0);
  // L"ZentrovaLauncher.exe" is 20 characters long, so only the end of the path is compared.
  EXPECT_EQ(std::wstring(text).substr(std::wstring(text).size() - 20), L"ZentrovaLauncher.exe");
  // Both interfaces are released before COM is shut down below.
  file->Release();
  shell_link->Release();
  fs::remove_all(dir);
  CoUninitialize();
}

// A thread that never joined a COM apartment (the install thread) makes
// shortcuts too.
TEST(ShellOpsWin, ShellLinkFromAThreadWithoutCom) {
  const fs::path dir = test_support::FreshTestDir("zv_lnk_thread_");
  const std::wstring link = (dir / L"from a worker.lnk").wstring();
  bool made = false;
  std::thread([&] {
    // Nothing on this thread initialises COM beforehand, so the call succeeds only through the
    // ComScope inside CreateShellLink.
    made = shell::CreateShellLink({L"C:\\windows\\notepad.exe", link, L"", L"", L""});
  }).join();
  // Reading `made` needs no lock because join() has already ended the writing thread.
  EXPECT_TRUE(made);
  EXPECT_TRUE(fs::exists(link));
  fs::remove_all(dir);
}

}  // namespace
