#include <windows.h>

#include "base/append_file.h"
#include "base/final_path_win.h"
#include "base/scoped_handle_win.h"

namespace base {

bool AppendFile::Open(const base::fs::path& path) {
  Close();
  const std::wstring name = path.wstring();
  // Others may read the log while it is written (a support tool, the
  // diagnosis package) and another installer (a successor) appends to it:
  // every sharing, and no delete access on the handle kept (readers that do
  // not share deletion could not open it then).
  ScopedHandle h(CreateFileW(name.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return false;
  const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  if (!IsPlainFile(h.get()) || !IsWhereNamed(h.get(), name)) {
    // A file made here through someone's link is taken back through a
    // handle to that very file (the file goes when both are closed).
    if (created) {
      const ScopedHandle gone_handle(
          ReOpenFile(h.get(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
      if (gone_handle) {
        FILE_DISPOSITION_INFO gone{TRUE};
        SetFileInformationByHandle(gone_handle.get(), FileDispositionInfo, &gone, sizeof gone);
      }
    }
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h.release());
  return true;
}

bool AppendFile::Write(std::string_view bytes) {
  if (!is_open()) return false;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(bytes.size() > (1u << 20) ? (1u << 20) : bytes.size());
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

void AppendFile::Close() {
  if (is_open()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kClosed;
}

}  // namespace base
