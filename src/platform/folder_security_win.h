// Folders that an elevated installer writes what it later loads or runs into
// (downloaded archives, unpacked setup programs, the unpacking library, the
// install and data roots): only administrators and SYSTEM may change them,
// users may read and run them.
//
// Such a folder gets its access list when it is created. A folder that
// already exists is used only when nobody but an administrator can have made
// it (see EnsureAdminsOnlyFolder); it is never taken over, and nothing is
// done through links.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Protected (nothing inherited from the parent): SYSTEM and Administrators
// full control, Users read and execute; folders and files below inherit it.
inline constexpr wchar_t kAdminsOnlyFolderSddl[] =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// Whether `sid`, the owner of an existing folder, shows that an administrator
// made it: Administrators, SYSTEM or TrustedInstaller (a standard user can
// give a folder none of these owners; a folder owned by the user's own
// account was made by an unelevated program of theirs). Where the file
// system keeps no owners (OwnersAreKept false: Wine) an owner says nothing
// and every owner passes; links are refused there all the same.
bool IsTrustedOwner(void* sid);

// Whether folders here keep the owner they are created with (asked once: a
// fresh folder made with Administrators as its owner, read back).
bool OwnersAreKept();

// Creates `folder`, and each missing folder above it, with that descriptor.
// An existing `folder` is used when it is not a link and its owner is
// trusted (IsTrustedOwner); its own access list is then set to the one
// above (what lies inside is left as it is).
// 0, or the Windows error of the step that failed (ERROR_ACCESS_DENIED for a
// folder of another owner, ERROR_REPARSE_ATTRIBUTE_CONFLICT for a link).
std::uint32_t EnsureAdminsOnlyFolder(const std::wstring& folder);

// The folders from below the drive root down to `folder` that exist, opened
// each inside the previous one's handle: 0 when each is a real folder (no
// link) with a trusted owner (the missing rest is for the caller to make);
// else the error of the first that is not (logged).
std::uint32_t CheckFolderChain(const std::wstring& folder);

// EnsureAdminsOnlyFolder for a root the product runs from (the install and
// data roots): also every folder above it below the drive root must pass
// CheckFolderChain, before and after it is made, or it is refused. A user
// who owns a parent (a "D:\Program Files" made on a second drive) could
// otherwise swap the whole tree below it.
std::uint32_t EnsureAdminsOnlyRoot(const std::wstring& folder);

// Creates "<parent>\<prefix><GUID>", a name nobody could have made ahead of
// this call, with the descriptor above given at creation (never taken over
// later). The folder, or "" when it cannot be made (the error in `error`).
std::wstring CreateFreshAdminsOnlyFolder(const std::wstring& parent, const std::wstring& prefix,
                                         std::uint32_t* error = nullptr);

// Whether the file at `path`, with every link on the way resolved (the
// final path of an open handle), lies inside `folder` (its final path too).
// False when either cannot be opened. A program or library the elevated
// installer takes from the product's folders must pass this against the
// install root, so that a link cannot lead it elsewhere.
bool IsInsideFolder(const std::wstring& path, const std::wstring& folder);

// An open file kept open while it is used: the program being started, the
// library being loaded. Opened without write or delete sharing, so nobody
// can change, replace or rename it between the check and the use.
class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  void* handle() const { return handle_; }
  void Reset(void* handle = nullptr);

 private:
  void* handle_ = nullptr;
};

// Whether the elevated installer may start or load `path`, which names a
// program or library of the product: 0 for a bare name (a system program)
// or a plain file inside `root`, judged on the handle the file is opened
// with (its final path against the root's); ERROR_FILE_NOT_FOUND when it is
// missing (reported as missing, not started); ERROR_ACCESS_DENIED, logged,
// when it lies elsewhere or is no plain file; the open's sharing or lock
// violation when another program holds the file. With `held`, the handle that
// was checked is kept there (no write or delete sharing): the caller starts
// or loads the file while it holds it.
std::uint32_t RefusalOutside(const std::wstring& path, const std::wstring& root, HeldFile* held = nullptr);

// The owner and access list of a file or folder as SDDL ("" when they
// cannot be read).
std::wstring ReadOwnerAndDaclSddl(const std::wstring& path);

}  // namespace platform
