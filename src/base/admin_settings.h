// Settings an administrator gives the installer itself: which hosts its
// services and collector are on, which CA its peers are verified against,
// the product's web pages. They live in a key of their own
// (HKLM\SOFTWARE\Corvell\ZentrovaInstaller): the product key is the
// product's, and a failed install deletes it, which would send the next
// run to the production hosts without the administrator's CA.
//
// Installers before this key read them from the product key. Until the key
// is marked as moved, a setting missing from it is read there; the first
// run that can write HKLM copies them over once and marks the key.
#pragma once

#include <string>
#include <vector>

#include "base/product_paths.h"

namespace base {

inline constexpr const wchar_t* kAdminSettingsKey = L"SOFTWARE\\Corvell\\ZentrovaInstaller";
// REG_QWORD 1 in the settings key once the old values were copied.
inline constexpr const wchar_t* kAdminSettingsMovedValue = L"MovedFromProductKey";

// The names of the settings (all REG_SZ).
const std::vector<std::wstring>& AdminSettingNames();

// The setting's value, empty when it is not set.
std::wstring ReadAdminSetting(const ProductPaths& paths, const std::wstring& name);

// Copies the settings found in the product key and missing from the
// settings key, once, then marks the key; returns the names copied. Nothing
// is marked when a write fails (a run without the right to write HKLM):
// the next run tries again, and reads fall back meanwhile.
std::vector<std::wstring> MoveAdminSettings(const ProductPaths& paths);

}  // namespace base
