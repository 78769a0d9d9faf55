#include "platform/system_folders_win.h"

#include <windows.h>
#include <shlobj.h>

#include "base/fs.h"
#include <vector>

#include "base/long_path.h"

namespace platform {
namespace {

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) out = path;
  // The shell allocates the string, so it is freed after the copy; CoTaskMemFree accepts null,
  // which covers a failed call.
  CoTaskMemFree(path);
  return out;
}

std::wstring EnvironmentValue(const wchar_t* name) {
  std::vector<wchar_t> value(MAX_PATH);
  DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  if (n >= value.size()) {
    value.resize(n);
    n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  }
  return n > 0 && n < value.size() ? std::wstring(value.data(), n) : std::wstring();
}

// GetTempPathW answers at most MAX_PATH characters and fails for a longer
// %TMP% or %TEMP% (a deep profile): the folder is then taken from them as
// that function would (TMP, then TEMP), when it is an absolute path.
std::wstring TempFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n > 0 && n <= MAX_PATH) return std::wstring(temp, n);
  for (const wchar_t* name : {L"TMP", L"TEMP"}) {
    const std::wstring value = EnvironmentValue(name);
    if (value.empty()) continue;
    std::vector<wchar_t> full(32768);
    const DWORD m = GetFullPathNameW(value.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (m > 0 && m < full.size() && base::fs::path(std::wstring(full.data(), m)).is_absolute()) {
      return std::wstring(full.data(), m);
    }
  }
  return L"";
}

}  // namespace

base::SystemFolders QuerySystemFolders() {
  base::SystemFolders folders;
  folders.program_files = KnownFolder(FOLDERID_ProgramFiles);
  folders.app_data = KnownFolder(FOLDERID_RoamingAppData);
  folders.temp = TempFolder();
  while (!folders.temp.empty() && folders.temp.back() == L'\\') folders.temp.pop_back();
  // A temporary folder past the length Windows' file functions take
  // without it is handed out in the extended form, so every file the run
  // makes below it (the log, resources, the diagnosis package) can be made.
  folders.temp = base::ExtendedLengthPath(folders.temp);
  return folders;
}

std::wstring ProgramDataFolder() { return KnownFolder(FOLDERID_ProgramData); }

std::wstring ModulePath() {
  // A buffer that the name fills completely may have cut it: grown until the
  // name fits (an installer started from a folder deeper than MAX_PATH).
  std::vector<wchar_t> path(MAX_PATH);
  while (path.size() <= 32768) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return L"";
    if (n < path.size()) return std::wstring(path.data(), n);
    path.resize(path.size() * 2);
  }
  return L"";
}

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(folder, length);
}

}  // namespace platform
