#include "platform/folder_security_win.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <memory>

namespace platform {
namespace {

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
using LocalPtr = std::unique_ptr<void, LocalFreer>;

// Lets this process set an owner other than itself and rewrite an access list
// that shuts administrators out (both privileges are an administrator's,
// disabled until asked for). Failure only means the takeover may be refused.
void EnablePrivilege(const wchar_t* name) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid)) {
    AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr);
  }
  CloseHandle(token);
}

// Every entry below `folder`: owner Administrators and an empty access list
// that inherits (so only the folder's list applies). Entries made by another
// user keep no rights of their own.
std::uint32_t ResetBelow(const std::filesystem::path& folder, PSID owner, PACL empty) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::wstring path = it->path().wstring();
    const DWORD rc = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                               UNPROTECTED_DACL_SECURITY_INFORMATION,
                                           owner, nullptr, empty, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ec ? static_cast<std::uint32_t>(ec.value()) : 0;
}

}  // namespace

std::uint32_t EnsureAdminsOnlyFolder(const std::wstring& folder) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminsOnlyFolderSddl, SDDL_REVISION_1, &raw, nullptr)) {
    return GetLastError();
  }
  const LocalPtr descriptor(raw);
  const std::filesystem::path path(folder);
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  SECURITY_ATTRIBUTES sa{sizeof sa, raw, FALSE};
  if (CreateDirectoryW(folder.c_str(), &sa)) return 0;
  const DWORD created = GetLastError();
  if (created != ERROR_ALREADY_EXISTS) return created;

  // Someone made it first (perhaps us, on an earlier run): take it over.
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  if (!GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted) ||
      !GetSecurityDescriptorOwner(raw, &owner, &defaulted)) {
    return GetLastError();
  }
  EnablePrivilege(SE_TAKE_OWNERSHIP_NAME);
  EnablePrivilege(SE_RESTORE_NAME);
  std::wstring name = folder;
  DWORD rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr,
                                   nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                             nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  ACL empty{};
  if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return GetLastError();
  return ResetBelow(path, owner, &empty);
}

std::wstring ReadOwnerAndDaclSddl(const std::wstring& path) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, nullptr, nullptr, &raw) != ERROR_SUCCESS) {
    return L"";
  }
  const LocalPtr descriptor(raw);
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          raw, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return L"";
  }
  const LocalPtr owned(text);
  return text;
}

}  // namespace platform
