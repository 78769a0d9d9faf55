// The paths-and-registry service: the product's registry keys and value
// readers, the folders of the installed product and of the installer's
// temporary files. Created once at start-up, then only read (thread-safe).
//
// Registry rules: reads use the 64-bit view unless a key says otherwise; a
// missing value or one of another type reads as the caller's default. Paths
// are Windows paths joined with backslashes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/registry_store.h"

namespace base {

// Folders the shell reports; empty members fall back to the documented defaults.
struct SystemFolders {
  std::wstring program_files;  // default "C:\Program Files"
  std::wstring app_data;       // default "C:\Program Files\Appdata"
  std::wstring temp;           // the system temporary folder, without a trailing backslash
};

// Registry key kinds and product folder kinds share their numbers.
enum KeyKind : int {
  kProductKind = 0,
  kEmulatorKind = 1,
  kBoxKind = 2,
  kImageKind = 3,
  kLnpxRuntimeKind = 4,
  kMorvaneKind = 5,
  kKXAppletKind = 6,
  kHybridCloudKind = 7,
  kQlnEngineKind = 12,
};

enum TempKind : int {
  kTempRoot = 0,
  kTempTips = 1,
  kTempInstallResources = 2,  // the installer's working directory
  kTempModeMaps = 3,
  kTempCache = 4,
  kTempBootAnimation = 5,
  kTempCaton = 6,
};

class ProductPaths {
 public:
  static constexpr const wchar_t* kProductKey = L"SOFTWARE\\Corvell\\Zentrova";
  static constexpr const wchar_t* kCompanionKey = L"SOFTWARE\\Corvell\\Palvetra";  // 32-bit view

  ProductPaths(RegistryStore& registry, SystemFolders folders, bool create_folders = true);

  // Key path by kind; empty for unknown kinds.
  static std::wstring KeyPath(int kind);
  static std::wstring SettingsKey();
  static std::wstring EnvKey();

  std::wstring ReadString(Hive hive, const std::wstring& key, const std::wstring& name,
                          const std::wstring& fallback, RegView view = RegView::k64) const;
  std::uint64_t ReadQword(Hive hive, const std::wstring& key, const std::wstring& name, std::uint64_t fallback,
                          RegView view = RegView::k64) const;
  std::optional<std::uint32_t> ReadDword(Hive hive, const std::wstring& key, const std::wstring& name,
                                         RegView view = RegView::k64) const;
  bool WriteString(Hive hive, const std::wstring& key, const std::wstring& name, const std::wstring& value) const;
  bool WriteQword(Hive hive, const std::wstring& key, const std::wstring& name, std::uint64_t value) const;

  // `Version` of a kind's key: HKCU, then HKLM when HKCU gives "1.0.0.0".
  std::wstring Version(int kind) const;
  // `ClientType`: HKCU, then HKLM when HKCU gives -1.
  std::int64_t ClientType() const;

  // "<Program Files>\Corvell\Zentrova" and its application-data counterpart.
  std::wstring DefaultInstallDir() const;
  std::wstring DefaultAppDataDir() const;
  // `InstallPath` (HKLM), else the default install directory.
  std::wstring InstallPath() const;
  // Product folder by kind (see the .cpp for the kinds); empty for kinds
  // without one. Never created here: the install root and what lies below
  // it are made administrators-only by the install, and a folder made
  // earlier by a mere look-up would keep the rights of the drive it is on.
  std::wstring ProductFolder(int kind) const;
  // "<temp>\Corvell\Zentrova\<kind name>" (created when missing); kind 0 is
  // the product temporary folder.
  std::wstring TempFolder(int kind) const;

  RegistryStore& registry() const { return registry_; }

 private:
  std::wstring Ensure(std::wstring folder) const;

  RegistryStore& registry_;
  SystemFolders folders_;
  bool create_folders_;
};

}  // namespace base
