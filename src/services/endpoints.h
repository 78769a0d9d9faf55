// Where the product's services live. Paths are fixed; hosts are settings:
// built-in production defaults that an administrator may override with the
// settings "ServiceHost" and "ServiceTestHost" (base/admin_settings.h; a host
// may carry a port, "127.0.0.1:8443"). The registry value
// api_debug_mode = 1 (HKCU, then HKLM) selects the test host.
#pragma once

#include <string>

#include "base/product_paths.h"

namespace services {

enum class Service { kClientUpdate, kDownloaderPolicy, kRecall, kAppDetail, kLogUpload };

struct ServiceHosts {
  std::string production = "zntv-api.corvell.com";
  std::string test = "zntv-api-test.corvell.com";
};

std::string ServicePath(Service service);
// "https://" + host + path.
std::string ServiceUrl(Service service, bool api_debug_mode, const ServiceHosts& hosts);

ServiceHosts LoadServiceHosts(const base::ProductPaths& paths);
bool ApiDebugMode(const base::ProductPaths& paths);

}  // namespace services
