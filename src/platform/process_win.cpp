#include "platform/process_win.h"

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

namespace platform {
namespace {

std::uint32_t Execute(const std::wstring& file, const std::wstring& parameters, const std::wstring& folder, int show,
                      DWORD wait_ms, bool wait) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI | (wait ? SEE_MASK_NOCLOSEPROCESS : 0);
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  info.nShow = show;
  if (!ShellExecuteExW(&info)) return GetLastError();
  if (!wait) return 0;
  DWORD code = 0;
  if (info.hProcess) {
    WaitForSingleObject(info.hProcess, wait_ms);
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
  }
  return code;
}

}  // namespace

bool IsProcessRunning(const std::wstring& exe_name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    found = CompareStringOrdinal(entry.szExeFile, -1, exe_name.c_str(), -1, TRUE) == CSTR_EQUAL;
  }
  CloseHandle(snapshot);
  return found;
}

std::uint32_t RunProcess(const std::wstring& file, const std::wstring& parameters, bool wait,
                         const std::wstring& working_folder, int show) {
  return Execute(file, parameters, working_folder, show, INFINITE, wait);
}

std::uint32_t RunProcessBriefly(const std::wstring& file, const std::wstring& parameters) {
  return Execute(file, parameters, L"", SW_SHOWNORMAL, 5000, true);
}

}  // namespace platform
