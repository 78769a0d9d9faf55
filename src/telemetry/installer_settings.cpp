#include "telemetry/installer_settings.h"

#include "base/admin_settings.h"
#include "base/text.h"

namespace telemetry {

CollectorAddress LoadCollectorAddress(const base::ProductPaths& paths) {
  CollectorAddress address;
  // Only HKLM: where events go is not a user's to change.
  const std::string value = base::WideToUtf8(base::ReadAdminSetting(paths, L"TelemetryHost"));
  if (value.empty()) return address;
  const auto colon = value.rfind(':');
  if (colon == std::string::npos) {
    address.host = value;
    return address;
  }
  const std::string port = value.substr(colon + 1);
  if (colon == 0 || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) < 1 || std::stoi(port) > 65535) {
    return address;
  }
  address.host = value.substr(0, colon);
  address.port = std::stoi(port);
  return address;
}

VexlorConfig InstallerVexlorConfig(const base::ProductPaths& paths, const std::string& data_dir) {
  VexlorConfig config;
  config.app_key = kInstallerAppKey;
  config.transport_type = 1;
  config.debug =
      paths.ReadQword(base::Hive::kLocalMachine, base::ProductPaths::kProductKey, L"DEV_enable_vexlor_debug", 0) == 1;
  // An empty data_dir stays empty instead of becoming "\db" at the root of the current drive.
  config.db_path = data_dir.empty() ? std::string() : data_dir + "\\db";
  config.use_storage = true;
  config.exit_wait_ms = 1000;
  return config;
}

}  // namespace telemetry
