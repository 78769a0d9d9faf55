#include "platform/checked_write_win.h"

#include <objbase.h>
#include <objidl.h>

#include <algorithm>
#include <vector>

#include "base/final_path_win.h"
#include "base/log.h"
#include "base/md5.h"
#include "base/text.h"

namespace platform {

using base::IsPlainFile;
using base::IsWhereNamed;

bool IsPathWhereNamed(const std::wstring& path) {
  const base::ScopedHandle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(h.get(), &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         IsWhereNamed(h.get(), path);
}

bool IsStoreWhereNamed(const std::wstring& file, void* handle) {
  if (handle) return IsWhereNamed(static_cast<HANDLE>(handle), file);
  // For C:\data\a.db the folder checked is C:\data. A bare name has no folder to check and is
  // refused.
  const std::size_t slash = file.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return false;
  // Failing to get attributes is taken as "no file yet", and then the folder's check is enough.
  return IsPathWhereNamed(file.substr(0, slash)) &&
         (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES || IsPathWhereNamed(file));
}

namespace {

// `path` opened for writing, created when missing, no sharing, nothing
// truncated yet; with `check`, only when it is a plain file where its path
// says (a file created here elsewhere is deleted again) and has no other
// name: a hard link planted at the name would have the write reach a file
// elsewhere. No handle, with `error` set, otherwise.
base::ScopedHandle OpenForWriting(const std::wstring& path, bool check, DWORD& error) {
  // A link at the name itself is opened as the link where the system can
  // (on Wine, which opens the target, its final path is then not `path`).
  base::ScopedHandle h(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | (check ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
  if (!h) {
    error = GetLastError();
    return h;
  }
  const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  if (check && (!IsPlainFile(h.get()) || !IsWhereNamed(h.get(), path))) {
    if (const DWORD names = base::LinkCountOf(h.get()); names > 1) {
      ZV_LOG_ERROR("{} has {} names (hard links), not written", base::WideToUtf8(path), names);
    }
    if (created) {
      FILE_DISPOSITION_INFO gone{TRUE};
      SetFileInformationByHandle(h.get(), FileDispositionInfo, &gone, sizeof gone);
    }
    error = ERROR_REPARSE_ATTRIBUTE_CONFLICT;
    return {};
  }
  error = 0;
  return h;
}

DWORD WriteAll(HANDLE h, const char* data, std::size_t size) {
  while (size > 0) {
    // At most 1 MiB a turn, so the size always fits a DWORD: 2.5 MiB goes out as 1, 1 and 0.5.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr) || written != chunk) {
      // A short write may leave no error code; returning 0 would then report success.
      return GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
    }
    data += chunk;
    size -= chunk;
  }
  return 0;
}

}  // namespace

DWORD WriteFileWhereNamed(const std::wstring& path, std::string_view bytes) {
  DWORD error = 0;
  const base::ScopedHandle h = OpenForWriting(path, true, error);
  if (!h) return error;
  error = WriteAll(h.get(), bytes.data(), bytes.size());
  // What the file held beyond the new contents goes last, through the same
  // handle.
  if (error == 0 && !SetEndOfFile(h.get())) error = GetLastError();
  return error;
}

std::optional<std::string> ReadFileWhereNamed(const std::wstring& path, std::size_t cap) {
  const base::ScopedHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return std::nullopt;
  std::optional<std::string> text;
  LARGE_INTEGER size{};
  if (IsPlainFile(h.get()) && IsWhereNamed(h.get(), path) && GetFileSizeEx(h.get(), &size) &&
      size.QuadPart >= 0 &&
      static_cast<unsigned long long>(size.QuadPart) <= cap) {
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (bytes.empty() ||
        (ReadFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) && got > 0)) {
      bytes.resize(got);
      text = std::move(bytes);
    }
  }
  return text;
}

bool DeleteFileWhereNamed(const std::wstring& path) {
  const base::ScopedHandle h(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return false;
  bool deleted = false;
  if (IsPlainFile(h.get()) && IsWhereNamed(h.get(), path)) {
    FILE_DISPOSITION_INFO gone{TRUE};
    deleted = SetFileInformationByHandle(h.get(), FileDispositionInfo, &gone, sizeof gone) != FALSE;
  }
  return deleted;
}

bool RemoveEmptyFolderWhereNamed(const std::wstring& path) {
  const base::ScopedHandle h(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  bool deleted = false;
  if (GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      IsWhereNamed(h.get(), path)) {
    // A folder with anything in it refuses the mark.
    FILE_DISPOSITION_INFO gone{TRUE};
    deleted = SetFileInformationByHandle(h.get(), FileDispositionInfo, &gone, sizeof gone) != FALSE;
  }
  return deleted;
}

DWORD SaveObjectWhereNamed(IUnknown* object, const std::wstring& path) {
  IPersistStream* persist = nullptr;
  HRESULT hr = object->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
  // HRESULT_CODE keeps the low 16 bits: E_OUTOFMEMORY, 0x8007000E, becomes 14.
  if (FAILED(hr)) return static_cast<DWORD>(HRESULT_CODE(hr));
  IStream* stream = nullptr;
  std::string bytes;
  // TRUE makes the stream own its memory, so the bytes must be copied out before the Release below
  // frees it.
  hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (SUCCEEDED(hr)) hr = persist->Save(stream, TRUE);
  STATSTG stat{};
  HGLOBAL memory = nullptr;
  // The length comes from the stream, because the memory block behind it may be larger than what
  // was saved.
  if (SUCCEEDED(hr)) hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(stream, &memory);
  if (SUCCEEDED(hr)) {
    if (const void* data = GlobalLock(memory)) {
      bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(stat.cbSize.QuadPart));
      GlobalUnlock(memory);
    } else {
      hr = E_OUTOFMEMORY;
    }
  }
  if (stream) stream->Release();
  persist->Release();
  if (FAILED(hr)) return static_cast<DWORD>(HRESULT_CODE(hr));
  return WriteFileWhereNamed(path, bytes);
}

namespace {

// Everything from `in`'s current position to its end, into `out`.
DWORD CopyContents(HANDLE in, HANDLE out) {
  // As large as one WriteAll chunk, so each full buffer goes out in a single write.
  std::vector<char> buffer(1u << 20);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return GetLastError();
    // A successful read of 0 bytes marks the end of the file.
    if (got == 0) return 0;
    if (const DWORD error = WriteAll(out, buffer.data(), got)) return error;
  }
}

}  // namespace

DWORD CopyOpenFile(HANDLE from, const std::wstring& to, DWORD creation) {
  base::ScopedHandle out(CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return GetLastError();
  LARGE_INTEGER start{};
  const DWORD error =
      SetFilePointerEx(from, start, nullptr, FILE_BEGIN) ? CopyContents(from, out.get()) : GetLastError();
  out.reset();  // closed before a failed copy is deleted
  if (error != 0) DeleteFileW(to.c_str());
  return error;
}

DWORD CopyFileWhereNamed(const std::wstring& from, bool check_from, const std::wstring& to, bool check_to) {
  // Logs may still be written by their programs: reading shares writing.
  const base::ScopedHandle in(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                                          nullptr));
  if (!in) return GetLastError();
  DWORD error = 0;
  if (!IsPlainFile(in.get()) || (check_from && !IsWhereNamed(in.get(), from))) error = ERROR_REPARSE_ATTRIBUTE_CONFLICT;
  base::ScopedHandle out;
  if (error == 0) out = OpenForWriting(to, check_to, error);
  if (error == 0) error = CopyContents(in.get(), out.get());
  if (error == 0 && !SetEndOfFile(out.get())) error = GetLastError();
  return error;
}

base::ScopedHandle OpenFileForUse(const std::wstring& path, DWORD& error, DWORD extra_access) {
  base::ScopedHandle h(CreateFileW(path.c_str(), GENERIC_READ | extra_access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) {
    error = GetLastError();
    return h;
  }
  if (!IsPlainFile(h.get()) || !IsWhereNamed(h.get(), path)) {
    error = ERROR_REPARSE_ATTRIBUTE_CONFLICT;
    return {};
  }
  error = 0;
  return h;
}

std::optional<std::string> Md5HexOfOpenFile(HANDLE file) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return std::nullopt;
  return base::Md5HexOfReader([file](char* data, std::size_t size) -> std::optional<std::size_t> {
    DWORD got = 0;
    if (!ReadFile(file, data, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &got, nullptr)) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(got);
  });
}

}  // namespace platform
