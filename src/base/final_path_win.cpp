#include "base/final_path_win.h"

#include <winternl.h>

#include <vector>

namespace base {
namespace {

// The kernel's name of the file object, when it is a drive path
// ("\??\C:\..."): what Wine gives where its GetFinalPathNameByHandleW
// fails for paths past 260 characters. Windows names devices there
// ("\Device\HarddiskVolume3\..."), which is no answer: "".
std::wstring ObjectDrivePath(HANDLE handle) {
  std::vector<unsigned char> buffer(sizeof(UNICODE_STRING) + 65536 + 16);
  ULONG size = 0;
  if (NtQueryObject(handle, static_cast<OBJECT_INFORMATION_CLASS>(1 /* ObjectNameInformation */), buffer.data(),
                    static_cast<ULONG>(buffer.size()), &size) < 0) {
    return L"";
  }
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  const std::wstring text(name->Buffer ? name->Buffer : L"", name->Length / sizeof(wchar_t));
  if (text.size() < 7 || text.compare(0, 4, L"\\??\\") != 0 || text[5] != L':' || text[6] != L'\\') return L"";
  return text.substr(4);
}

}  // namespace

std::wstring FinalPathOf(HANDLE handle) {
  std::vector<wchar_t> buffer(1024);
  DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  }
  if (n == 0 && GetLastError() == ERROR_MORE_DATA) return ObjectDrivePath(handle);
  if (n == 0 || n >= buffer.size()) return L"";
  std::wstring path(buffer.data(), n);
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

bool IsPlainFile(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(handle, &info) &&
         !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
         info.nNumberOfLinks == 1;
}

DWORD LinkCountOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(handle, &info) ? info.nNumberOfLinks : 0;
}

bool IsWhereNamed(HANDLE handle, const std::wstring& path) {
  std::vector<wchar_t> full(32768), long_form(32768);
  const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return false;
  const DWORD m = GetLongPathNameW(full.data(), long_form.data(), static_cast<DWORD>(long_form.size()));
  std::wstring named =
      m > 0 && m < long_form.size() ? std::wstring(long_form.data(), m) : std::wstring(full.data(), n);
  // An extended-length name ("\\?\C:\...", "\\?\UNC\...") is compared in the
  // form FinalPathOf gives.
  if (named.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    named = L"\\\\" + named.substr(8);
  } else if (named.rfind(L"\\\\?\\", 0) == 0) {
    named = named.substr(4);
  }
  const std::wstring final_path = FinalPathOf(handle);
  return !final_path.empty() &&
         CompareStringOrdinal(final_path.c_str(), static_cast<int>(final_path.size()), named.c_str(),
                              static_cast<int>(named.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace base
