#include "platform/folder_security_win.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <objbase.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "base/final_path_win.h"
#include "base/log.h"
#include "base/text.h"

namespace platform {
namespace {

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
using LocalPtr = std::unique_ptr<void, LocalFreer>;

bool IsSid(PSID sid, WELL_KNOWN_SID_TYPE type) { return sid && IsWellKnownSid(sid, type); }

// This process's own account. An elevated administrator's folders are owned
// by Administrators; under Wine, which keeps no descriptors, every file reads
// as owned by the user. A folder of this same account made without elevation
// is on the far side of the elevation prompt, not another user's.
bool IsOwnAccount(PSID sid) {
  HANDLE token = nullptr;
  if (!sid || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  const bool same = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
                    EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, sid);
  CloseHandle(token);
  return same;
}

// An existing folder is used only when it is no link and its owner is
// Administrators, SYSTEM or this process's own account (a standard user
// cannot give a folder any of these owners); then its own access list is
// set to the protected one through the handle. Nothing below it is touched
// and no privilege is enabled: a folder someone else made is refused, never
// taken over.
DWORD AdoptExisting(const std::wstring& folder, PACL dacl) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_REPARSE_ATTRIBUTE_CONFLICT;
  HANDLE h = CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD rc = GetFileInformationByHandle(h, &info) ? 0 : GetLastError();
  if (rc == 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) rc = ERROR_REPARSE_ATTRIBUTE_CONFLICT;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR current = nullptr;
  if (rc == 0) {
    rc = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &current);
  }
  if (rc == 0 && !IsSid(owner, WinBuiltinAdministratorsSid) && !IsSid(owner, WinLocalSystemSid) &&
      !IsOwnAccount(owner)) {
    rc = ERROR_ACCESS_DENIED;
  }
  if (current) LocalFree(current);
  if (rc == 0) {
    rc = SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                         nullptr, nullptr, dacl, nullptr);
  }
  CloseHandle(h);
  return rc;
}

}  // namespace

std::uint32_t EnsureAdminsOnlyFolder(const std::wstring& folder) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminsOnlyFolderSddl, SDDL_REVISION_1, &raw, nullptr)) {
    return GetLastError();
  }
  const LocalPtr descriptor(raw);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted)) return GetLastError();
  SECURITY_ATTRIBUTES sa{sizeof sa, raw, FALSE};
  // Every folder this call makes, from the first missing one down, gets the
  // descriptor at creation; folders that exist on the way are left as they are.
  const std::filesystem::path path(folder);
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = path; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    if (GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (CreateDirectoryW(it->c_str(), &sa)) {
      if (*it == path) return 0;
      continue;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return GetLastError();
  }
  // It existed, or appeared meanwhile: used only if it passes the checks.
  return AdoptExisting(folder, dacl);
}

std::wstring CreateFreshAdminsOnlyFolder(const std::wstring& parent, const std::wstring& prefix,
                                         std::uint32_t* error) {
  auto fail = [error](DWORD code) {
    if (error) *error = code;
    return std::wstring();
  };
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminsOnlyFolderSddl, SDDL_REVISION_1, &raw, nullptr)) {
    return fail(GetLastError());
  }
  const LocalPtr descriptor(raw);
  GUID id{};
  wchar_t text[40] = {};
  if (FAILED(CoCreateGuid(&id)) || StringFromGUID2(id, text, 40) == 0) return fail(ERROR_GEN_FAILURE);
  std::wstring folder = parent;
  if (folder.empty() || (folder.back() != L'\\' && folder.back() != L'/')) folder += L'\\';
  folder += prefix + text;
  SECURITY_ATTRIBUTES sa{sizeof sa, raw, FALSE};
  // CreateDirectoryW fails on an existing name (even a planted link), so what
  // is returned is always the folder made here.
  if (!CreateDirectoryW(folder.c_str(), &sa)) return fail(GetLastError());
  if (error) *error = 0;
  return folder;
}

namespace {

std::wstring FinalPath(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return L"";
  std::wstring out = base::FinalPathOf(h);
  CloseHandle(h);
  return out;
}

}  // namespace

bool IsInsideFolder(const std::wstring& path, const std::wstring& folder) {
  const std::wstring file = FinalPath(path);
  std::wstring root = FinalPath(folder);
  if (file.empty() || root.empty()) return false;
  if (root.back() != L'\\') root += L'\\';
  return file.size() > root.size() &&
         CompareStringOrdinal(file.c_str(), static_cast<int>(root.size()), root.c_str(), static_cast<int>(root.size()),
                              TRUE) == CSTR_EQUAL;
}

std::uint32_t RefusalOutside(const std::wstring& path, const std::wstring& root) {
  if (path.find_first_of(L"\\/:") == std::wstring::npos) return 0;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return ERROR_FILE_NOT_FOUND;
  if (IsInsideFolder(path, root)) return 0;
  ZV_LOG_ERROR("{} is outside the install root, not used", base::WideToUtf8(path));
  return ERROR_ACCESS_DENIED;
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
