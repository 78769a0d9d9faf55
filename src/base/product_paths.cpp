#include "base/product_paths.h"

#include "base/fs.h"
#include <system_error>

#include "base/path_rules.h"

namespace base {
namespace {

// Names of registry subkeys, used by KeyPath; the folder names on disk are a separate table and
// need not match them.
const wchar_t* ComponentName(int kind) {
  switch (kind) {
    case kEmulatorKind: return L"ZentrovaEmulator";
    case kImageKind: return L"Image";
    case kLnpxRuntimeKind: return L"LnpxRuntime";
    case kMorvaneKind: return L"Morvane";
    case kKXAppletKind: return L"KXApplet";
    case kHybridCloudKind: return L"HybridCloudRuntime";
    case kQlnEngineKind: return L"QlnEngine";
    default: return nullptr;
  }
}

// Folder names below the install path. nullptr marks a kind without one, which ProductFolder turns
// into an empty path.
const wchar_t* FolderName(int kind) {
  switch (kind) {
    case 0: return L"Data";
    case 1: return L"Application";
    case 3: return L"Image";
    case 4: return L"LnpxRuntime";
    case 5: return L"Morvane";
    case 6: return L"KXApplet";
    case 7: return L"XPCLaunch";
    case 12: return L"QlnEngine";
    default: return nullptr;
  }
}

// nullptr marks an unknown kind, so TempFolder can return before it builds or creates anything.
const wchar_t* TempName(int kind) {
  switch (kind) {
    case kTempRoot: return L"";
    case kTempTips: return L"resources\\tips";
    case kTempInstallResources: return L"install-resources";
    case kTempModeMaps: return L"mode-maps";
    case kTempCache: return L"cache";
    case kTempBootAnimation: return L"boot-animation";
    case kTempCaton: return L"caton";
    default: return nullptr;
  }
}

// Replaces an empty system folder, so that paths built on it don't begin with a bare backslash.
std::wstring Or(const std::wstring& value, const wchar_t* fallback) { return value.empty() ? fallback : value; }

}  // namespace

ProductPaths::ProductPaths(RegistryStore& registry, SystemFolders folders, bool create_folders)
    : registry_(registry), folders_(std::move(folders)), create_folders_(create_folders) {}

// The product and box kinds have keys of their own and are handled first; the other known kinds
// are subkeys of the product key. Callers must expect an empty result for an unknown kind.
std::wstring ProductPaths::KeyPath(int kind) {
  if (kind == kProductKind) return kProductKey;
  if (kind == kBoxKind) return L"SOFTWARE\\ZentrovaBox";
  const wchar_t* name = ComponentName(kind);
  return name ? std::wstring(kProductKey) + L"\\" + name : std::wstring();
}

std::wstring ProductPaths::SettingsKey() { return std::wstring(kProductKey) + L"\\Settings\\ZentrovaSettings"; }
std::wstring ProductPaths::EnvKey() { return std::wstring(kProductKey) + L"\\Env"; }

std::wstring ProductPaths::ReadString(Hive hive, const std::wstring& key, const std::wstring& name,
                                      const std::wstring& fallback, RegView view) const {
  // A missing value and a stored value equal to the fallback look the same to the caller. Version
  // and ClientType build on this by using their fallback as the mark for "absent".
  return registry_.ReadString(hive, key, name, view).value_or(fallback);
}

std::uint64_t ProductPaths::ReadQword(Hive hive, const std::wstring& key, const std::wstring& name,
                                      std::uint64_t fallback, RegView view) const {
  return registry_.ReadQword(hive, key, name, view).value_or(fallback);
}

std::optional<std::uint32_t> ProductPaths::ReadDword(Hive hive, const std::wstring& key, const std::wstring& name,
                                                     RegView view) const {
  // No fallback here: the caller sees nullopt and can tell a missing value from a stored zero.
  return registry_.ReadDword(hive, key, name, view);
}

bool ProductPaths::WriteString(Hive hive, const std::wstring& key, const std::wstring& name,
                               const std::wstring& value) const {
  // Writes go to the 64-bit view, while the read methods let the caller choose one.
  return registry_.WriteString(hive, key, name, value, RegView::k64);
}

bool ProductPaths::WriteQword(Hive hive, const std::wstring& key, const std::wstring& name,
                              std::uint64_t value) const {
  return registry_.WriteQword(hive, key, name, value, RegView::k64);
}

std::wstring ProductPaths::Version(int kind) const {
  static const std::wstring kDefault = L"1.0.0.0";
  const std::wstring key = KeyPath(kind);
  // The version names a folder the elevated installer starts programs from:
  // from either hive, anything but four numbers counts as absent.
  const auto read = [&](Hive hive) {
    std::wstring value = ReadString(hive, key, L"Version", kDefault);
    return IsFourPartVersion(value) ? value : kDefault;
  };
  const std::wstring user = read(Hive::kCurrentUser);
  return user != kDefault ? user : read(Hive::kLocalMachine);
}

// Looks in the user's hive first, then the machine's, and gives -1 when neither has the value.
std::int64_t ProductPaths::ClientType() const {
  // -1 travels as the largest unsigned 64-bit number and is cast back, so a stored value with all
  // bits set reads as absent too.
  const auto user = static_cast<std::int64_t>(
      ReadQword(Hive::kCurrentUser, kProductKey, L"ClientType", static_cast<std::uint64_t>(-1)));
  if (user != -1) return user;
  return static_cast<std::int64_t>(
      ReadQword(Hive::kLocalMachine, kProductKey, L"ClientType", static_cast<std::uint64_t>(-1)));
}

std::wstring ProductPaths::DefaultInstallDir() const {
  // The fallback replaces only the base folder; the product's own subfolders are added in either
  // case.
  return Or(folders_.program_files, L"C:\\Program Files") + L"\\Corvell\\Zentrova";
}

std::wstring ProductPaths::DefaultAppDataDir() const {
  return Or(folders_.app_data, L"C:\\Program Files\\Appdata") + L"\\Corvell\\Zentrova";
}

std::wstring ProductPaths::InstallPath() const {
  // Read from the machine's hive alone, unlike Version and ClientType, so a per-user value cannot
  // move the install folder.
  return ReadString(Hive::kLocalMachine, kProductKey, L"InstallPath", DefaultInstallDir());
}

std::wstring ProductPaths::ProductFolder(int kind) const {
  // The box folder stands beside the product and does not depend on InstallPath.
  if (kind == kBoxKind) return Or(folders_.program_files, L"C:\\Program Files") + L"\\ZentrovaBox";
  const wchar_t* name = FolderName(kind);
  if (!name || (kind >= 7 && kind <= 11)) return {};
  std::wstring folder = InstallPath() + L"\\" + name;
  // Versioned kinds keep one folder per registered version.
  if (kind == 1 || kind == 4 || kind == 6) folder += L"\\" + Version(kind);
  return folder;
}

std::wstring ProductPaths::TempFolder(int kind) const {
  const wchar_t* name = TempName(kind);
  if (!name) return {};
  std::wstring folder = folders_.temp + L"\\Corvell\\Zentrova";
  // The separator is added only together with a name, so the root path gets no trailing backslash.
  if (*name) folder += std::wstring(L"\\") + name;
  return Ensure(std::move(folder));
}

std::wstring ProductPaths::Ensure(std::wstring folder) const {
  if (create_folders_ && !folder.empty()) {
    std::error_code ec;
    base::fs::create_directories(base::fs::path(folder), ec);
  }
  return folder;
}

}  // namespace base
