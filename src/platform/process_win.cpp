#include "platform/process_win.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include "base/fs.h"
#include <vector>

#include "base/busy_retry.h"
#include "base/scoped_handle_win.h"
#include "base/text.h"
#include "platform/folder_security_win.h"
#include "platform/system_folders_win.h"

namespace platform {
namespace {

// "C:\a.exe", "c:/a.exe" and "\\server\a.exe" pass. "C:a.exe" and "\a.exe" do not, since both
// still depend on the current drive or folder.
bool IsAbsolute(const std::wstring& path) {
  const bool drive = path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                     path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  const bool unc = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
  return drive || unc;
}

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// A started program, its process handle owned.
struct Started {
  DWORD error = 0;
  base::ScopedHandle process;
};

// The one way a program is started: explicit application name, the command
// line's first argument the quoted program path, an explicit working folder
// and, unless `inherit` names some, no inherited handles. With `inherit`,
// only those (through the attribute list; the handles must be inheritable).
void Start(const std::wstring& file, const std::wstring& parameters, const std::wstring& working_folder, int show,
           DWORD flags, STARTUPINFOW base_info, const std::vector<HANDLE>& inherit, Started& out) {
  const std::wstring program = ResolveProgram(file);
  if (program.empty()) {
    out.error = ERROR_BAD_PATHNAME;
    return;
  }
  std::wstring command = L"\"" + program + L"\"";
  if (!parameters.empty()) command += L" " + parameters;
  std::wstring folder = working_folder.empty() ? FolderOf(program) : working_folder;
  // A program whose folder is missing is missing too: the start reports that,
  // not the folder.
  if (working_folder.empty() && GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) folder.clear();

  STARTUPINFOEXW si{};
  si.StartupInfo = base_info;
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = static_cast<WORD>(show);
  std::vector<char> attributes;
  if (!inherit.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      out.error = GetLastError();
      return;
    }
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, const_cast<HANDLE*>(inherit.data()),
                                   inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
      out.error = GetLastError();
      DeleteProcThreadAttributeList(list);
      return;
    }
    si.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, inherit.empty() ? FALSE : TRUE,
                                      flags, nullptr, folder.empty() ? nullptr : folder.c_str(),
                                      &si.StartupInfo, &pi);
  out.error = started ? 0 : GetLastError();
  if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
  if (!started) return;
  CloseHandle(pi.hThread);
  out.process.reset(pi.hProcess);
}

std::uint32_t Execute(const std::wstring& file, const std::wstring& parameters, const std::wstring& folder, int show,
                      DWORD wait_ms, bool wait, std::uint32_t* start_error = nullptr) {
  Started started;
  Start(file, parameters, folder, show, 0, STARTUPINFOW{}, {}, started);
  if (start_error) *start_error = started.error;
  if (started.error != 0) return started.error;
  if (!wait) return 0;
  DWORD code = 0;
  WaitForSingleObject(started.process.get(), wait_ms);
  GetExitCodeProcess(started.process.get(), &code);
  return code;
}

}  // namespace

// "regsvr32" becomes "<system folder>\regsvr32.exe"; a name that contains a dot keeps its own
// ending. Empty when the system folder is not known.
std::wstring SystemProgramPath(const std::wstring& name) {
  const std::wstring folder = SystemFolder();
  if (folder.empty()) return L"";
  std::wstring path = folder + L"\\" + name;
  if (name.find(L'.') == std::wstring::npos) path += L".exe";
  return path;
}

// Absolute paths pass unchanged, without a check that the file exists. A bare name goes to the
// system folder, and anything between the two, such as "sub\a.exe", "C:a.exe" or "..", gives "",
// which Start reports as ERROR_BAD_PATHNAME.
std::wstring ResolveProgram(const std::wstring& file) {
  if (file.empty()) return L"";
  if (IsAbsolute(file)) return file;
  if (file.find_first_of(L"\\/:") != std::wstring::npos || file == L"." || file == L"..") return L"";
  return SystemProgramPath(file);
}

bool IsProcessRunning(const std::wstring& exe_name) {
  for (const RunningProcess& p : RunningProcesses()) {
    if (CompareStringOrdinal(p.name.c_str(), -1, exe_name.c_str(), -1, TRUE) == CSTR_EQUAL) return true;
  }
  return false;
}

std::vector<RunningProcess> RunningProcesses() {
  std::vector<RunningProcess> out;
  const base::ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    out.push_back({entry.th32ProcessID, entry.szExeFile});
  }
  return out;
}

std::wstring ProcessImagePath(std::uint32_t pid) {
  const base::ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return L"";
  wchar_t path[MAX_PATH * 2] = {};
  DWORD size = MAX_PATH * 2;
  return QueryFullProcessImageNameW(process.get(), 0, path, &size) ? path : L"";
}

std::uint32_t RunProcess(const std::wstring& file, const std::wstring& parameters, bool wait,
                         const std::wstring& working_folder, int show, std::uint32_t* start_error) {
  return Execute(file, parameters, working_folder, show, INFINITE, wait, start_error);
}

std::uint32_t RunHeldProgram(const std::wstring& program, const std::wstring& root, const std::wstring& parameters,
                             const std::function<void(std::chrono::milliseconds)>& sleep) {
  HeldFile held;
  const std::uint32_t refused = base::RetryWhileBusy(base::WideToUtf8(program), [&] {
    return RefusalOutside(program, root, &held);
  }, sleep);
  if (refused) return refused;
  // A scanner's driver may still refuse the start itself for a moment (the
  // image being scanned): the start is tried again, an exit code never is.
  std::uint32_t code = 0;
  base::BusyWaits start;
  start.access_denied_too = true;
  base::RetryWhileBusy("starting " + base::WideToUtf8(base::fs::path(program).filename().wstring()), [&] {
    std::uint32_t start_error = 0;
    code = RunProcess(program, parameters, true, L"", SW_SHOWNORMAL, &start_error);
    return start_error;
  }, sleep, start);
  return code;
}

std::uint32_t RunProcessBriefly(const std::wstring& file, const std::wstring& parameters) {
  return Execute(file, parameters, L"", SW_SHOWNORMAL, 5000, true);
}

std::uint32_t RunRegsvr32(const std::wstring& dll_path, bool unregister) {
  const std::wstring parameters = std::wstring(L"/s ") + (unregister ? L"/u " : L"") + L"\"" + dll_path + L"\"";
  Started started;
  Start(L"regsvr32", parameters, FolderOf(SystemProgramPath(L"regsvr32")), SW_HIDE, 0, STARTUPINFOW{}, {}, started);
  if (started.error != 0) return 0xFFFFFFFF;
  WaitForSingleObject(started.process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(started.process.get(), &code);
  return code;
}

std::uint32_t RunWithoutAdminRights(const std::wstring& exe_path, const std::wstring& arguments,
                                    std::uint32_t* exit_code) {
  if (GetFileAttributesW(exe_path.c_str()) == INVALID_FILE_ATTRIBUTES) return 2;
  base::ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY, token.receive())) {
    return GetLastError();
  }
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &admins)) {
    return 14;  // ERROR_OUTOFMEMORY
  }
  SID_AND_ATTRIBUTES deny{admins, 0};
  base::ScopedHandle restricted;
  const BOOL made =
      CreateRestrictedToken(token.get(), DISABLE_MAX_PRIVILEGE, 1, &deny, 0, nullptr, 0, nullptr, restricted.receive());
  DWORD error = made ? 0 : GetLastError();
  FreeSid(admins);
  token.reset();
  if (!made) return error;
  // Without the Administrators group the program still ran at high integrity
  // and could write where only elevated processes may: medium, as a user's.
  SID_IDENTIFIER_AUTHORITY label = SECURITY_MANDATORY_LABEL_AUTHORITY;
  PSID medium = nullptr;
  if (AllocateAndInitializeSid(&label, 1, SECURITY_MANDATORY_MEDIUM_RID, 0, 0, 0, 0, 0, 0, 0, &medium)) {
    TOKEN_MANDATORY_LABEL level{};
    level.Label.Attributes = SE_GROUP_INTEGRITY;
    level.Label.Sid = medium;
    SetTokenInformation(restricted.get(), TokenIntegrityLevel, &level, sizeof level + GetLengthSid(medium));
    FreeSid(medium);
  }
  std::wstring command = L"\"" + exe_path + L"\" " + arguments;
  const std::wstring folder = FolderOf(exe_path);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessAsUserW(restricted.get(), exe_path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
    return GetLastError();
  }
  const base::ScopedHandle process(pi.hProcess), thread(pi.hThread);
  WaitForSingleObject(process.get(), 5000);
  if (exit_code) {
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    *exit_code = code;
  }
  return 0;
}

std::string RunCaptured(const std::wstring& file, const std::wstring& parameters) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  base::ScopedHandle read, write;
  if (!CreatePipe(read.receive(), write.receive(), &inherit, 0)) return "";
  SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0);  // only the child's end is inherited
  base::ScopedHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW si{};
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write.get();
  si.hStdError = write.get();
  si.hStdInput = input.get();
  std::vector<HANDLE> handles{write.get()};
  if (input) handles.push_back(input.get());
  // A background fact: at idle priority it never competes with the work the
  // user waits for (starting a program is costly, under Wine most of all).
  Started started;
  Start(file, parameters, L"", SW_HIDE, CREATE_NEW_CONSOLE | IDLE_PRIORITY_CLASS, si, handles, started);
  write.reset();  // the child holds its copy; the pipe ends when it exits
  input.reset();
  std::string output;
  if (started.error == 0) {
    char buffer[1024];
    auto drain = [&] {
      DWORD available = 0;
      while (PeekNamedPipe(read.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        DWORD got = 0;
        if (!ReadFile(read.get(), buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) break;
        output.append(buffer, got);
      }
    };
    while (WaitForSingleObject(started.process.get(), 50) == WAIT_TIMEOUT) drain();
    drain();
  }
  read.reset();
  // Some system tools (wmic among them) write UTF-16 with a byte-order mark
  // when their output is not a console: give the caller text, not NULs.
  if (output.size() >= 2 && static_cast<unsigned char>(output[0]) == 0xFF &&
      static_cast<unsigned char>(output[1]) == 0xFE) {
    std::wstring wide((output.size() - 2) / 2, L'\0');
    std::memcpy(wide.data(), output.data() + 2, wide.size() * sizeof(wchar_t));
    return base::WideToUtf8(wide);
  }
  return output;
}

bool IsProcessElevated() {
  static const bool elevated = [] {
    base::ScopedHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
  }();
  return elevated;
}

}  // namespace platform
