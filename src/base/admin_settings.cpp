#include "base/admin_settings.h"

namespace base {

const std::vector<std::wstring>& AdminSettingNames() {
  static const std::vector<std::wstring> names = {
      L"ServiceHost",      L"ServiceTestHost",  L"TrustedCaFile", L"TelemetryHost",
      L"UserAgreementUrl", L"PrivacyPolicyUrl", L"ForumUrl",      L"SupportSiteUrl"};
  return names;
}

namespace {

bool Moved(const ProductPaths& paths) {
  return paths.ReadQword(Hive::kLocalMachine, kAdminSettingsKey, kAdminSettingsMovedValue, 0) == 1;
}

}  // namespace

std::wstring ReadAdminSetting(const ProductPaths& paths, const std::wstring& name) {
  std::wstring value = paths.ReadString(Hive::kLocalMachine, kAdminSettingsKey, name, L"");
  if (value.empty() && !Moved(paths)) value = paths.ReadString(Hive::kLocalMachine, ProductPaths::kProductKey, name, L"");
  return value;
}

std::vector<std::wstring> MoveAdminSettings(const ProductPaths& paths) {
  std::vector<std::wstring> moved;
  if (Moved(paths)) return moved;
  bool written = true;
  for (const std::wstring& name : AdminSettingNames()) {
    if (!paths.ReadString(Hive::kLocalMachine, kAdminSettingsKey, name, L"").empty()) continue;
    const std::wstring old = paths.ReadString(Hive::kLocalMachine, ProductPaths::kProductKey, name, L"");
    if (old.empty()) continue;
    if (!paths.WriteString(Hive::kLocalMachine, kAdminSettingsKey, name, old)) {
      written = false;
      continue;
    }
    moved.push_back(name);
  }
  if (written) written = paths.WriteQword(Hive::kLocalMachine, kAdminSettingsKey, kAdminSettingsMovedValue, 1);
  return moved;
}

}  // namespace base
