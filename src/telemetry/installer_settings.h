// What the installer gives the telemetry client: its configuration (the
// installer's application key, TCP transport, the event database under the
// product data folder, the debug switch from the registry) and the
// collector's address (an administrator setting in HKLM, like the service
// hosts, so tests point the real client at a loopback collector).
#pragma once

#include <string>

#include "base/product_paths.h"
#include "telemetry/vexlor_types.h"

namespace telemetry {

inline constexpr const char* kInstallerAppKey = "7KRD2ZPX4TNB8MHC";
inline constexpr const char* kCollectorHost = "collect.vexlor.corvell.com";
inline constexpr int kCollectorPort = 8081;

struct CollectorAddress {
  std::string host = kCollectorHost;
  int port = kCollectorPort;
};

// The administrator setting (base/admin_settings.h) "TelemetryHost": "host" or "host:port". A value
// with a bad port is ignored (the default stays).
CollectorAddress LoadCollectorAddress(const base::ProductPaths& paths);

// `data_dir`: the product data directory (UTF-8); the database lives in its
// "db" subfolder. Debug mode: HKLM REG_QWORD "DEV_enable_vexlor_debug" == 1.
VexlorConfig InstallerVexlorConfig(const base::ProductPaths& paths, const std::string& data_dir);

}  // namespace telemetry
