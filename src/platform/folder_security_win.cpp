#include "platform/folder_security_win.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <objbase.h>

#include "base/fs.h"
#include <memory>
#include <vector>

#include "base/busy_retry.h"
#include "base/scoped_handle_win.h"
#include "base/final_path_win.h"
#include "platform/checked_write_win.h"
#include "platform/system_folders_win.h"
#include "base/relative_open_win.h"
#include "base/log.h"
#include "base/text.h"

namespace platform {
namespace {

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
using LocalPtr = std::unique_ptr<void, LocalFreer>;

bool IsSid(PSID sid, WELL_KNOWN_SID_TYPE type) { return sid && IsWellKnownSid(sid, type); }

// NT SERVICE\TrustedInstaller, the owner of the system's own folders.
bool IsTrustedInstaller(PSID sid) {
  PSID ti = nullptr;
  if (!sid || !ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &ti)) {
    return false;
  }
  const bool same = EqualSid(sid, ti) != FALSE;
  LocalFree(ti);
  return same;
}

// The owner of the open `handle`, judged: see IsTrustedOwner in the header.
DWORD CheckOwner(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR current = nullptr;
  DWORD rc = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                             &current);
  if (rc == 0 && !IsTrustedOwner(owner)) rc = ERROR_ACCESS_DENIED;
  if (current) LocalFree(current);
  return rc;
}

// An existing folder is used only when it is no link and an administrator
// made it (IsTrustedOwner); then its own access list is set to the
// protected one through the handle. Nothing below it is touched and no
// privilege is enabled: a folder someone else made is refused, never taken
// over.
DWORD AdoptExisting(const std::wstring& folder, PACL dacl) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_REPARSE_ATTRIBUTE_CONFLICT;
  const base::ScopedHandle h(CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return GetLastError();
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD rc = GetFileInformationByHandle(h.get(), &info) ? 0 : GetLastError();
  if (rc == 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) rc = ERROR_REPARSE_ATTRIBUTE_CONFLICT;
  // Wine opens a link's target whatever it is told: its final path tells.
  if (rc == 0 && !base::IsWhereNamed(h.get(), folder)) rc = ERROR_REPARSE_ATTRIBUTE_CONFLICT;
  if (rc == 0) rc = CheckOwner(h.get());
  if (rc == 0) {
    rc = SetSecurityInfo(h.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                         nullptr, nullptr, dacl, nullptr);
  }
  return rc;
}

// Whether the file system here keeps the owner a folder is created with: a
// fresh folder below the program-data folder is made with Administrators as
// its owner and read back. Windows keeps it (NTFS and ReFS, the only file
// systems the product is installed on); Wine 8 keeps no security
// descriptors and reads every file as owned by the running account.
bool ProbeOwnersKept() {
  // The descriptor names Administrators as the owner.
  const std::wstring probe = CreateFreshAdminsOnlyFolder(ProgramDataFolder(), L"ZentrovaOwnerProbe-");
  if (probe.empty()) return true;  // cannot tell: strict
  bool kept = true;
  const base::ScopedHandle h(CreateFileW(probe.c_str(), READ_CONTROL | DELETE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (h) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR read = nullptr;
    if (GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &read) == 0) {
      kept = IsSid(owner, WinBuiltinAdministratorsSid);
    }
    if (read) LocalFree(read);
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(h.get(), FileDispositionInfo, &gone, sizeof gone);
  }
  ZV_LOG("file owners are {}", kept ? "kept: existing folders must be an administrator's"
                                    : "not kept here (every file reads as this account's): links are still refused");
  return kept;
}

}  // namespace

bool OwnersAreKept() {
  static const bool kept = ProbeOwnersKept();
  return kept;
}

bool IsTrustedOwner(void* sid) {
  if (!OwnersAreKept()) return true;
  return IsSid(sid, WinBuiltinAdministratorsSid) || IsSid(sid, WinLocalSystemSid) || IsTrustedInstaller(sid);
}

std::uint32_t CheckFolderChain(const std::wstring& folder) {
  // "X:\a\b\c": the drive root, then a, b and c, each opened inside the
  // previous one's handle.
  std::wstring full(32768, L'\0');
  const DWORD n = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size() || n < 3 || full[1] != L':' || full[2] != L'\\') return ERROR_BAD_PATHNAME;
  full.resize(n);
  base::ScopedHandle parent(CreateFileW(full.substr(0, 3).c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!parent) return GetLastError();
  std::wstring named = full.substr(0, 2);
  DWORD rc = 0;
  for (std::size_t start = 3; rc == 0 && start < full.size();) {
    std::size_t end = full.find(L'\\', start);
    if (end == std::wstring::npos) end = full.size();
    const std::wstring name = full.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    named += L"\\" + name;
    LONG status = 0;
    base::ScopedHandle child(base::OpenInsideFolder(parent.get(), name, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, status));
    if (!child) {
      // What is missing is made by the caller, protected; anything else refuses.
      if (status != base::kStatusNameNotFound && status != base::kStatusPathNotFound) rc = ERROR_ACCESS_DENIED;
      break;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(child.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
      rc = GetLastError();
    } else if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !base::IsWhereNamed(child.get(), named)) {
      rc = ERROR_REPARSE_ATTRIBUTE_CONFLICT;
    } else if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      rc = ERROR_DIRECTORY;
    } else {
      rc = CheckOwner(child.get());
    }
    if (rc != 0) ZV_LOG_ERROR("{} is not an administrator's folder (error {})", base::WideToUtf8(named), rc);
    parent = std::move(child);
  }
  return rc;
}

std::uint32_t EnsureAdminsOnlyRoot(const std::wstring& folder) {
  if (const std::uint32_t rc = CheckFolderChain(folder)) return rc;
  if (const std::uint32_t rc = EnsureAdminsOnlyFolder(folder)) return rc;
  // A folder on the way that appeared between the check and its creation
  // here was not made by this call: the chain is read again, all of it there now.
  return CheckFolderChain(folder);
}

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
  const base::fs::path path(folder);
  std::vector<base::fs::path> missing;
  for (base::fs::path p = path; !p.empty() && p != p.root_path(); p = p.parent_path()) {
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
  const base::ScopedHandle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return L"";
  std::wstring out = base::FinalPathOf(h.get());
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

HeldFile::~HeldFile() { Reset(); }

void HeldFile::Reset(void* handle) {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = handle;
}

std::uint32_t RefusalOutside(const std::wstring& path, const std::wstring& root, HeldFile* held) {
  if (path.find_first_of(L"\\/:") == std::wstring::npos) return 0;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return ERROR_FILE_NOT_FOUND;
  DWORD error = 0;
  base::ScopedHandle file = OpenFileForUse(path, error, FILE_EXECUTE);
  // Held by another program (a scanner reading the fresh file): said as it
  // is, so the caller can wait for it; no judgement of the place yet.
  if (!file && base::IsBusyError(error)) return error;
  std::wstring folder = FinalPath(root);
  const std::wstring final_path = file ? base::FinalPathOf(file.get()) : std::wstring();
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  const bool inside = !folder.empty() && final_path.size() > folder.size() &&
                      CompareStringOrdinal(final_path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                           static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
  if (!inside) {
    ZV_LOG_ERROR("{} is outside the install root, not used", base::WideToUtf8(path));
    return ERROR_ACCESS_DENIED;
  }
  if (held) held->Reset(file.release());
  return 0;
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
