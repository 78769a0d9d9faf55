// Writing a file in a folder the user controls (the desktop, the Start menu,
// the roaming profile) from the elevated installer.
//
// An elevated process that opens a path there follows whatever links the
// user planted on the way, into places only administrators may write. The
// file is therefore opened first and written only when the opened file is
// the one its path names: its final path (every link resolved) is the path
// itself. A file this call created somewhere else is deleted again through
// its handle; an existing one elsewhere is left exactly as it was.
//
// (With a linked token the work could run under the user's own rights; an
// administrator's token under Wine has none, and the check serves both.)
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/scoped_handle_win.h"

namespace platform {

// Whether the file or folder at `path` is where its path says and is no
// link itself; false when it cannot be opened.
bool IsPathWhereNamed(const std::wstring& path);

// The placement check of a database file (see sqlite_store.h): before it is
// opened (`handle` null) its folder, and the file when it exists, must be
// where their paths say; once opened (`handle` its file handle) the file.
bool IsStoreWhereNamed(const std::wstring& file, void* handle);

// Replaces the contents of the file `path` (created when missing) with
// `bytes`, when the file is where its path says. 0; ERROR_PATH_NOT_FOUND and
// the like when it cannot be opened; ERROR_REPARSE_ATTRIBUTE_CONFLICT when a
// link led elsewhere (nothing written); or the error of the failing write.
DWORD WriteFileWhereNamed(const std::wstring& path, std::string_view bytes);

// The contents of the plain file `path` when it is where its path says and
// holds at most `cap` bytes; nothing otherwise (missing, a link on the way,
// a folder, too large).
std::optional<std::string> ReadFileWhereNamed(const std::wstring& path, std::size_t cap);

// Deletes the plain file `path` when it is where its path says (a link at
// the name itself is removed as the link where the system can). True when
// it was deleted.
bool DeleteFileWhereNamed(const std::wstring& path);

// Deletes the folder `path` when it is empty, no link, and where its path
// says, through the handle it was checked on. True when it was deleted.
bool RemoveEmptyFolderWhereNamed(const std::wstring& path);

// Saves a COM object's stream form (a shell link's .lnk bytes) to `path`
// through WriteFileWhereNamed: the object itself never opens the file.
// `object` must offer IPersistStream. 0 or the error (an HRESULT's code
// when saving failed).
DWORD SaveObjectWhereNamed(IUnknown* object, const std::wstring& path);

// Copies the whole file behind `from` (read from its start through that very
// handle, so that what was checked is what is copied) to `to`, created with
// `creation` (CREATE_NEW, or CREATE_ALWAYS to replace) in a folder the
// caller trusts. 0, or the Windows error of the failing call; a partly
// written copy is deleted.
DWORD CopyOpenFile(HANDLE from, const std::wstring& to, DWORD creation);

// Copies the file `from` to `to` (replaced, created when missing), reading
// through the handle that was checked. A side marked for the check must be
// where its path says, or nothing is copied (ERROR_REPARSE_ATTRIBUTE_CONFLICT);
// `from` must be a plain file either way (no link, no folder). 0, or the
// Windows error of the failing step.
DWORD CopyFileWhereNamed(const std::wstring& from, bool check_from, const std::wstring& to, bool check_to);

// Opens `path` to use what is checked on the handle: read access (with
// `extra_access` added, FILE_EXECUTE for a program), shared for reading only,
// so that while the handle is open nobody can write, delete or rename the
// file; only when it is a plain file with one name where its path says.
// No handle, with `error` set, otherwise (ERROR_REPARSE_ATTRIBUTE_CONFLICT
// for a link or another name).
base::ScopedHandle OpenFileForUse(const std::wstring& path, DWORD& error, DWORD extra_access = 0);

// The MD5 (lower-case hex) of the whole file behind `file`, read from its
// start through that handle; nothing when it cannot be read to its end.
std::optional<std::string> Md5HexOfOpenFile(HANDLE file);

}  // namespace platform
