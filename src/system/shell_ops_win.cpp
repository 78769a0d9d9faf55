#include "system/shell_ops_win.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "base/log.h"
#include "base/text.h"
#include "platform/checked_write_win.h"
#include "platform/com_scope_win.h"
#include "platform/folder_security_win.h"
#include "platform/process_win.h"

namespace shell {
namespace {

std::optional<std::wstring> KnownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path)) || !path) {
    if (path) CoTaskMemFree(path);
    return std::nullopt;
  }
  std::wstring folder = path;
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

// The link is composed in memory and written by WriteFileWhereNamed: the
// desktop and Start-menu folders are the user's, and a link planted there
// (or at the link's own name) must not make this elevated process write or
// delete anywhere else.
bool CreateShellLink(const shell::Shortcut& shortcut) {
  // An empty folder of that name goes; a link or a folder with anything in
  // it stays (the write below then fails).
  platform::RemoveEmptyFolderWhereNamed(shortcut.link);
  // The install thread makes a reinstall's shortcuts, and it has no apartment.
  const platform::ComScope com(COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return false;
  }
  link->SetPath(shortcut.target.c_str());
  link->SetDescription(shortcut.description.c_str());
  if (!shortcut.arguments.empty()) link->SetArguments(shortcut.arguments.c_str());
  if (!shortcut.icon.empty()) link->SetIconLocation(shortcut.icon.c_str(), 0);
  const DWORD error = platform::SaveObjectWhereNamed(link, shortcut.link);
  link->Release();
  if (error == ERROR_REPARSE_ATTRIBUTE_CONFLICT) {
    ZV_LOG_ERROR("shortcut {} leads elsewhere through a link, not written", base::WideToUtf8(shortcut.link));
  }
  return error == 0;
}

namespace {

// The library regsvr32 is given: the quoted path in its parameters.
std::wstring QuotedPath(const std::wstring& parameters) {
  const std::size_t open = parameters.find(L'"');
  const std::size_t close = open == std::wstring::npos ? open : parameters.find(L'"', open + 1);
  return close == std::wstring::npos ? std::wstring() : parameters.substr(open + 1, close - open - 1);
}

}  // namespace

shell::ShellOps WindowsShellOps(const std::wstring& install_root) {
  shell::ShellOps ops;
  ops.create_link = CreateShellLink;
  ops.desktop_folder = [] { return KnownFolder(FOLDERID_Desktop); };
  ops.common_programs_folder = [] { return KnownFolder(FOLDERID_CommonPrograms); };
  ops.notify_association_changed = [] { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH, nullptr, nullptr); };
  ops.run_and_wait = [install_root](const std::wstring& file, const std::wstring& parameters) {
    const bool registers = CompareStringOrdinal(file.c_str(), -1, L"regsvr32", -1, TRUE) == CSTR_EQUAL;
    // The product's programs and the libraries regsvr32 loads as
    // administrator come from inside the install root only.
    // Both are held unchangeable from the check until the program ended.
    platform::HeldFile program, library;
    std::uint32_t refused = platform::RefusalOutside(file, install_root, &program);
    if (refused == 0 && registers) refused = platform::RefusalOutside(QuotedPath(parameters), install_root, &library);
    return refused != 0 ? refused : platform::RunProcess(file, parameters, true, L"", SW_SHOWNORMAL);
  };
  ops.run_regsvr32 = [install_root](const std::wstring& dll, bool unregister) {
    platform::HeldFile held;
    return platform::RefusalOutside(dll, install_root, &held) == 0 ? platform::RunRegsvr32(dll, unregister)
                                                                    : 0xFFFFFFFFu;
  };
  ops.file_exists = [](const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; };
  ops.windows_version = [] {
    // The real version, whatever the manifest claims compatibility with.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    auto fn = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    if (fn) fn(&info);
    return shell::WindowsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
  };
  return ops;
}

}  // namespace shell
