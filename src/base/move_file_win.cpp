#include <windows.h>

#include <cstddef>
#include <vector>

#include "base/final_path_win.h"
#include "base/move_file.h"
#include "base/scoped_handle_win.h"

namespace base {

bool MoveFileReplacing(const base::fs::path& from, const base::fs::path& to) {
  ScopedHandle h(CreateFileW(from.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return false;
  // A link at `from` (or, under Wine, which opens a link's target, a handle
  // whose final path is elsewhere) is not moved.
  bool moved = false;
  // The full form of `to` (an extended-length "\\?\" name stays as it is).
  std::vector<wchar_t> full(32768);
  const DWORD n = GetFullPathNameW(to.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return false;
  const std::wstring target(full.data(), n);
  if (IsPlainFile(h.get()) && IsWhereNamed(h.get(), from.wstring())) {
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    target.copy(info->FileName, target.size());
    moved = SetFileInformationByHandle(h.get(), FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
  } else {
    SetLastError(ERROR_REPARSE_ATTRIBUTE_CONFLICT);
  }
  // The failure's code outlives the close, for the caller's log line.
  const DWORD error = GetLastError();
  h.reset();
  if (!moved) SetLastError(error);
  return moved;
}

}  // namespace base
