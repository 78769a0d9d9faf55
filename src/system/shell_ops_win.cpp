#include "system/shell_ops_win.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/com_scope_win.h"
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

bool CreateShellLink(const shell::Shortcut& shortcut) {
  if (GetFileAttributesW(shortcut.link.c_str()) != INVALID_FILE_ATTRIBUTES) {
    SetFileAttributesW(shortcut.link.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(shortcut.link.c_str())) RemoveDirectoryW(shortcut.link.c_str());
  }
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
  IPersistFile* file = nullptr;
  bool saved = false;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    saved = SUCCEEDED(file->Save(shortcut.link.c_str(), TRUE));
    file->Release();
  }
  link->Release();
  return saved;
}

shell::ShellOps WindowsShellOps() {
  shell::ShellOps ops;
  ops.create_link = CreateShellLink;
  ops.desktop_folder = [] { return KnownFolder(FOLDERID_Desktop); };
  ops.common_programs_folder = [] { return KnownFolder(FOLDERID_CommonPrograms); };
  ops.notify_association_changed = [] { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH, nullptr, nullptr); };
  ops.run_and_wait = [](const std::wstring& file, const std::wstring& parameters) {
    return platform::RunProcess(file, parameters, true, L"", SW_SHOWNORMAL);
  };
  ops.run_regsvr32 = platform::RunRegsvr32;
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
