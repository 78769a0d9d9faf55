#include "env/nuvid_win.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include "base/fs.h"

#include "base/log.h"
#include "base/text.h"
#include "platform/system_folders_win.h"

namespace env {
namespace {

bool OthersMayChange(const std::wstring& path);

using A1Fn = int(__cdecl*)(const char*, int, const char*, const char*, const char*, int);
using BFn = int(__cdecl*)(const char*, char*, int);

class WindowsNuvid : public NuvidLibrary {
 public:
  explicit WindowsNuvid(std::wstring folder) : folder_(std::move(folder)) {}
  ~WindowsNuvid() override {
    if (module_) FreeLibrary(module_);
  }
  bool Load() override {
    const base::fs::path file = base::fs::path(folder_) / L"nuvid.dll";
    std::error_code ec;
    if (!base::fs::exists(file, ec)) return false;
    if (!FolderIsAdminsOnly(folder_) || OthersMayChange(file.wstring())) {
      ZV_LOG("nuvid.dll not loaded: its folder {} can be changed by others", base::WideToUtf8(folder_));
      return false;
    }
    module_ = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module_) return false;
    a1_ = reinterpret_cast<A1Fn>(reinterpret_cast<void*>(GetProcAddress(module_, "a1")));
    b_ = reinterpret_cast<BFn>(reinterpret_cast<void*>(GetProcAddress(module_, "b")));
    return a1_ && b_;
  }
  int A1(const std::string& key, int reserved, const std::string& empty1, const std::string& params,
         const std::string& empty2, int flag) override {
    return a1_(key.c_str(), reserved, empty1.c_str(), params.c_str(), empty2.c_str(), flag);
  }
  int B(const std::string& key, char* buffer, int size) override { return b_(key.c_str(), buffer, size); }

 private:
  std::wstring folder_;
  HMODULE module_ = nullptr;
  A1Fn a1_ = nullptr;
  BFn b_ = nullptr;
};

bool IsAdminOrSystem(PSID sid) {
  for (WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
    if (IsWellKnownSid(sid, type)) return true;
  }
  // TrustedInstaller, the owner of the system's own folders.
  static const wchar_t* kTrustedInstaller = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  LPWSTR text = nullptr;
  bool trusted = false;
  if (ConvertSidToStringSidW(sid, &text)) {
    trusted = std::wcscmp(text, kTrustedInstaller) == 0;
    LocalFree(text);
  }
  return trusted;
}

// Read from the access list itself (GetEffectiveRightsFromAcl is not
// implemented everywhere): any allow entry that applies to this object and
// gives someone other than administrators and SYSTEM a right to change it.
// Deny entries are not weighed, so the answer errs on the unsafe side.
bool OthersMayChange(const std::wstring& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return true;  // unknown counts as unsafe
  }
  // The owner is tested too, since an owner can normally rewrite the access list even when no
  // entry grants that right.
  bool others = !owner || !IsAdminOrSystem(owner) || !dacl;  // a null list lets everyone in
  // The file and directory names for the same bits are both listed because the path may be either:
  // FILE_ADD_FILE equals FILE_WRITE_DATA, for example.
  const DWORD kChange = FILE_ADD_FILE | FILE_WRITE_DATA | FILE_ADD_SUBDIRECTORY | FILE_APPEND_DATA |
                        FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; !others && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    // An inherit-only entry is meant for children and grants nothing on this object itself.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & kChange) != 0 && !IsAdminOrSystem(sid)) others = true;
  }
  // owner, dacl and every sid taken from the list point into this one block, so it is freed only
  // after the last of them has been used.
  LocalFree(sd);
  return others;
}

}  // namespace

bool FolderIsAdminsOnly(const std::wstring& folder) { return !OthersMayChange(folder); }

std::unique_ptr<NuvidLibrary> MakeNuvidLibrary(const std::wstring& folder) {
  return std::make_unique<WindowsNuvid>(folder);
}

std::string GetNuvid(const std::function<std::string()>& device_id) {
  // Never destroyed: report threads may ask for it while the process exits.
  static auto* client = new NuvidClient(
      MakeNuvidLibrary(base::fs::path(platform::ModulePath()).parent_path().wstring()), device_id);
  return client->GetNuvid();
}

}  // namespace env
