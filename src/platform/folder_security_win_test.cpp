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

// A folder this process's owner made earlier (an earlier run) is used: its
// own list set, what lies inside left alone. Anything else at the name, or
// a folder of another owner, is refused; nothing is ever taken over.
TEST(FolderSecurityWin, ExistingFolderOfOursIsUsedAndNothingElse) {
  const fs::path dir = test_support::FreshTestDir("zv_protected_");
  const fs::path folder = dir / "Component";
  fs::create_directories(folder / "engine");
  std::ofstream(folder / "engine" / "Setup.exe") << "kept";
  EXPECT_EQ(platform::EnsureAdminsOnlyFolder(folder.wstring()), 0u);
  EXPECT_TRUE(fs::exists(folder / "engine" / "Setup.exe"));

  std::ofstream(dir / "a_file") << "not a folder";
  EXPECT_EQ(platform::EnsureAdminsOnlyFolder((dir / "a_file").wstring()), static_cast<std::uint32_t>(ERROR_DIRECTORY));

  if (!KeepsFileSecurity(dir)) GTEST_SKIP() << "this Wine keeps no file security descriptors to read back";
  EXPECT_EQ(platform::ReadOwnerAndDaclSddl(folder.wstring()), kExpected);
  // A folder owned by the Users group (as a standard user's would be).
  PSECURITY_DESCRIPTOR theirs = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BUD:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &theirs,
                                                                   nullptr));
  SECURITY_ATTRIBUTES sa{sizeof sa, theirs, FALSE};
  const fs::path planted = dir / "Planted";
  ASSERT_TRUE(CreateDirectoryW(planted.c_str(), &sa));
  LocalFree(theirs);
  EXPECT_EQ(platform::EnsureAdminsOnlyFolder(planted.wstring()), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
  fs::remove_all(dir);
}

TEST(FolderSecurityWin, FreshFoldersHaveNewNames) {
  const fs::path dir = test_support::FreshTestDir("zv_fresh_");
  const std::wstring a = platform::CreateFreshAdminsOnlyFolder(dir.wstring(), L"ZentrovaDownload-");
  const std::wstring b = platform::CreateFreshAdminsOnlyFolder(dir.wstring(), L"ZentrovaDownload-");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_TRUE(fs::is_directory(a));
  EXPECT_EQ(fs::path(a).filename().wstring().rfind(L"ZentrovaDownload-{", 0), 0u) << a;
  std::uint32_t error = 0;
  EXPECT_EQ(platform::CreateFreshAdminsOnlyFolder((dir / "missing" / "parent").wstring(), L"x-", &error), L"");
  EXPECT_EQ(error, static_cast<std::uint32_t>(ERROR_PATH_NOT_FOUND));
  fs::remove_all(dir);
}

TEST(FolderSecurityWin, InsideFolderComparesWholeFinalPaths) {
  const fs::path dir = test_support::FreshTestDir("zv_inside_");
  fs::create_directories(dir / "root" / "Application");
  fs::create_directories(dir / "rootx");
  std::ofstream(dir / "root" / "Application" / "a.exe") << "x";
  std::ofstream(dir / "rootx" / "b.exe") << "x";
  const std::wstring root = (dir / "root").wstring();
  EXPECT_TRUE(platform::IsInsideFolder((dir / "root" / "Application" / "a.exe").wstring(), root));
  EXPECT_TRUE(platform::IsInsideFolder((dir / "root" / "Application" / ".." / "Application" / "a.exe").wstring(), root));
  EXPECT_FALSE(platform::IsInsideFolder((dir / "rootx" / "b.exe").wstring(), root));  // a sibling sharing the prefix
  EXPECT_FALSE(platform::IsInsideFolder((dir / "root" / ".." / "rootx" / "b.exe").wstring(), root));
  EXPECT_FALSE(platform::IsInsideFolder((dir / "root" / "missing.exe").wstring(), root));
  EXPECT_FALSE(platform::IsInsideFolder(root, root));  // the folder itself is not inside it
  fs::remove_all(dir);
}

// The chain above a root: real folders pass (owners, where the file system
// keeps them, must be an administrator's), what is missing is left to the
// caller, anything else on the way refuses.
TEST(FolderSecurityWin, TheChainAboveARootIsCheckedFolderByFolder) {
  const fs::path dir = test_support::FreshTestDir("zv_chain_");
  EXPECT_EQ(platform::OwnersAreKept(), KeepsFileSecurity(dir));
  EXPECT_EQ(platform::CheckFolderChain((dir / "Program Files" / "Corvell" / "Zentrova").wstring()), 0u);
  ASSERT_EQ(platform::EnsureAdminsOnlyRoot((dir / "Program Files" / "Corvell" / "Zentrova").wstring()), 0u);
  EXPECT_TRUE(fs::is_directory(dir / "Program Files" / "Corvell" / "Zentrova"));
  std::ofstream(dir / "a_file") << "x";
  EXPECT_EQ(platform::CheckFolderChain((dir / "a_file" / "Zentrova").wstring()), static_cast<std::uint32_t>(ERROR_DIRECTORY));
  EXPECT_NE(platform::EnsureAdminsOnlyRoot((dir / "a_file" / "Zentrova").wstring()), 0u);
  fs::remove_all(dir);
}

// A program checked for a start is held: until it has started nobody can
// write it, replace it or move it away (the planted swap of a Setup.exe
// between the check and CreateProcess), and it still starts.
TEST(FolderSecurityWin, AProgramHeldForItsStartCannotBeSwapped) {
  const fs::path dir = test_support::FreshTestDir("zv_held_");
  fs::create_directories(dir / "Component" / "engine");
  const fs::path program = dir / "Component" / "engine" / "Setup.exe";
  std::ofstream(program, std::ios::binary) << "MZ the real one";
  std::ofstream(dir / "planted.exe", std::ios::binary) << "MZ theirs";
  platform::HeldFile held;
  ASSERT_EQ(platform::RefusalOutside(program.wstring(), (dir / "Component").wstring(), &held), 0u);
  ASSERT_NE(held.handle(), nullptr);
  HANDLE writer = CreateFileW(program.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_FALSE(MoveFileExW(program.c_str(), (dir / "moved.exe").c_str(), 0));
  EXPECT_FALSE(MoveFileExW((dir / "planted.exe").c_str(), program.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(DeleteFileW(program.c_str()));
  EXPECT_EQ(test_support::ReadFile(program), "MZ the real one");
  held.Reset();
  EXPECT_TRUE(MoveFileExW((dir / "planted.exe").c_str(), program.c_str(), MOVEFILE_REPLACE_EXISTING))
      << "released, the file is an ordinary one again";
  // Outside the root, or missing: refused, nothing held.
  platform::HeldFile none;
  EXPECT_EQ(platform::RefusalOutside(program.wstring(), (dir / "elsewhere").wstring(), &none),
            static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(platform::RefusalOutside((dir / "missing.exe").wstring(), dir.wstring(), &none),
            static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(none.handle(), nullptr);
  // Held by another program with no sharing (a scanner): said as such, so
  // the caller waits, and not taken for a file outside the root.
  HANDLE scanner = CreateFileW(program.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::RefusalOutside(program.wstring(), (dir / "Component").wstring(), &none),
            static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(none.handle(), nullptr);
  CloseHandle(scanner);
  EXPECT_EQ(platform::RefusalOutside(program.wstring(), (dir / "Component").wstring(), &none), 0u);
  none.Reset();
  fs::remove_all(dir);
}

}  // namespace
