/*
 * Asks Windows for folder locations and the executable's path, keeping nothing between calls; a
 * failed query comes back as an empty string.
 */
#include "platform/system_folders_win.h"

#include <windows.h>
#include <shlobj.h>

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

}  // namespace

base::SystemFolders QuerySystemFolders() {
  base::SystemFolders folders;
  folders.program_files = KnownFolder(FOLDERID_ProgramFiles);
  folders.app_data = KnownFolder(FOLDERID_RoamingAppData);
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  // A return above MAX_PATH is the buffer size needed, not a length written, so it yields an empty
  // path.
  folders.temp.assign(temp, n > MAX_PATH ? 0 : n);
  while (!folders.temp.empty() && folders.temp.back() == L'\\') folders.temp.pop_back();
  return folders;
}

std::wstring ProgramDataFolder() { return KnownFolder(FOLDERID_ProgramData); }

std::wstring ModulePath() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, n);
}

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(folder, length);
}

}  // namespace platform
