// The administrators-only folders against Wine's real security calls.
#include "platform/folder_security_win.h"

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Wine reports the well-known groups by their aliases.
constexpr wchar_t kExpected[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// Upstream Wine keeps no security descriptor for files: it maps an access
// list to Unix mode bits and makes one up when asked (owner the user, full
// control for the user and SYSTEM). Whether descriptors are kept is probed
// with a folder of a descriptor of its own; where they are not, the calls are
// still made and must succeed, but what they set cannot be read back.
bool KeepsFileSecurity(const fs::path& dir) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;BU)", SDDL_REVISION_1, &sd, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const fs::path probe = dir / "probe";
  const bool made = CreateDirectoryW(probe.c_str(), &sa);
  LocalFree(sd);
  return made && platform::ReadOwnerAndDaclSddl(probe.wstring()).find(L"(A;;FA;;;BU)") != std::wstring::npos;
}

TEST(FolderSecurityWin, NewFolderGetsTheDescriptor) {
  const fs::path dir = test_support::FreshTestDir("zv_protected_");
  const fs::path folder = dir / "ZentrovaData" / "Component";
  ASSERT_EQ(platform::EnsureAdminsOnlyFolder(folder.wstring()), 0u);
  ASSERT_TRUE(fs::is_directory(folder));
  if (!KeepsFileSecurity(dir)) GTEST_SKIP() << "this Wine keeps no file security descriptors to read back";
  EXPECT_EQ(platform::ReadOwnerAndDaclSddl(folder.wstring()), kExpected);
  // What is made inside inherits the list: nothing grants users write.
  std::ofstream(folder / "Setup.exe") << "program";
  const std::wstring file = platform::ReadOwnerAndDaclSddl((folder / "Setup.exe").wstring());
  EXPECT_NE(file.find(L"(A;ID;FA;;;BA)"), std::wstring::npos) << file;
  EXPECT_NE(file.find(L"(A;ID;0x1200a9;;;BU)"), std::wstring::npos) << file;
  fs::remove_all(dir);
}

// A folder someone made first, with a file that grants everyone full control,
// is taken over: the folder's list replaced, the file's own grant gone.
TEST(FolderSecurityWin, ExistingFolderIsTakenOver) {
  const fs::path dir = test_support::FreshTestDir("zv_protected_");
  const fs::path folder = dir / "Component";
  PSECURITY_DESCRIPTOR open = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open,
                                                                   nullptr));
  SECURITY_ATTRIBUTES sa{sizeof sa, open, FALSE};
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), &sa));
  const std::wstring planted = (folder / "client.7z").wstring();
  HANDLE h = CreateFileW(planted.c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  LocalFree(open);
  fs::create_directories(folder / "engine");
  std::ofstream(folder / "engine" / "Setup.exe") << "planted";

  ASSERT_EQ(platform::EnsureAdminsOnlyFolder(folder.wstring()), 0u);
  EXPECT_TRUE(fs::exists(folder / "engine" / "Setup.exe")) << "a takeover changes rights, not contents";
  if (!KeepsFileSecurity(dir)) GTEST_SKIP() << "this Wine keeps no file security descriptors to read back";
  EXPECT_EQ(platform::ReadOwnerAndDaclSddl(folder.wstring()), kExpected);
  const std::wstring file = platform::ReadOwnerAndDaclSddl(planted);
  EXPECT_EQ(file.find(L"WD"), std::wstring::npos) << file;
  EXPECT_NE(file.find(L"(A;ID;FA;;;BA)"), std::wstring::npos) << file;
  EXPECT_EQ(file.substr(0, 4), L"O:BA") << file;
  fs::remove_all(dir);
}

}  // namespace
