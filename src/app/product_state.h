// Whether the product is installed and whether this run is a reinstall.
// Both are decided from the machine once per process (thread-safe one-time
// initialisation) and then cached: a product installed during the run does
// not change them.
#pragma once

#include <functional>
#include <string>

#include "base/product_paths.h"

namespace app {

using FileExists = std::function<bool(const std::wstring& path)>;

// Installed: the emulator's registered Version is not "1.0.0.0", both
// Zentrova.exe and ZentrovaEmulator.exe are in the application version folder,
// and no install was cut short after its setup programs had run (HKLM
// product key, "InstallUnfinished" not 0: the uninstall entry, the shell
// registration or the shortcuts may be missing, so the next run installs
// again instead of handing over).
inline constexpr const wchar_t* kInstallUnfinishedValue = L"InstallUnfinished";
bool ComputeProductInstalled(const base::ProductPaths& paths, const FileExists& exists);
// The reinstall condition: BrandCode (HKCU emulator key, QWORD) is 10 and
// store_ui_dll.dll is absent from the application version folder.
bool ComputeReinstallCondition(const base::ProductPaths& paths, const FileExists& exists);

// The cached process-wide answers; Bind() names the machine first.
void BindProductState(const base::ProductPaths* paths, FileExists exists);
bool IsProductInstalled();
bool IsReinstall();

}  // namespace app
