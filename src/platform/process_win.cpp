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

std::uint32_t RunRegsvr32(const std::wstring& dll_path, bool unregister) {
  std::wstring command = std::wstring(L"regsvr32 /s ") + (unregister ? L"/u " : L"") + L"\"" + dll_path + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return 0xFFFFFFFF;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

std::uint32_t RunWithoutAdminRights(const std::wstring& exe_path, const std::wstring& arguments,
                                    std::uint32_t* exit_code) {
  if (GetFileAttributesW(exe_path.c_str()) == INVALID_FILE_ATTRIBUTES) return 2;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY, &token)) {
    return GetLastError();
  }
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &admins)) {
    CloseHandle(token);
    return 14;  // ERROR_OUTOFMEMORY
  }
  SID_AND_ATTRIBUTES deny{admins, 0};
  HANDLE restricted = nullptr;
  const BOOL made = CreateRestrictedToken(token, DISABLE_MAX_PRIVILEGE, 1, &deny, 0, nullptr, 0, nullptr, &restricted);
  DWORD error = made ? 0 : GetLastError();
  FreeSid(admins);
  CloseHandle(token);
  if (!made) return error;
  std::wstring command = L"\"" + exe_path + L"\" " + arguments;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessAsUserW(restricted, nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &pi)) {
    error = GetLastError();
    CloseHandle(restricted);
    return error;
  }
  WaitForSingleObject(pi.hProcess, 5000);
  if (exit_code) {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    *exit_code = code;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(restricted);
  return 0;
}

bool IsProcessElevated() {
  static const bool elevated = [] {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    return ok && elevation.TokenIsElevated != 0;
  }();
  return elevated;
}

}  // namespace platform
