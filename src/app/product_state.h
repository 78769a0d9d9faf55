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

// Installed: the emulator's registered Version is not "1.0.0.0", and both
// Zentrova.exe and ZentrovaEmulator.exe are in the application version folder.
bool ComputeProductInstalled(const base::ProductPaths& paths, const FileExists& exists);
// The reinstall condition: BrandCode (HKCU emulator key, QWORD) is 10 and
// store_ui_dll.dll is absent from the application version folder.
bool ComputeReinstallCondition(const base::ProductPaths& paths, const FileExists& exists);

// The cached process-wide answers; Bind() names the machine first.
void BindProductState(const base::ProductPaths* paths, FileExists exists);
bool IsProductInstalled();
bool IsReinstall();

}  // namespace app
