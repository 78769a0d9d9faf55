#include "app/fetchers_win.h"

#include <windows.h>
#include <objbase.h>

#include "base/fs.h"

#include "app/services_win.h"
#include "app/telemetry_win.h"
#include "base/format.h"
#include "net/curl_http.h"
#include "system/config_table.h"
#include "telemetry/vexlor_client.h"

namespace app {
namespace {

std::string NewRequestId() {
  GUID g{};
  // On failure the id is reset to all zeros, so the request still carries a well-formed GUID,
  // though not a unique one.
  if (FAILED(CoCreateGuid(&g))) g = GUID{};
  return base::FormatGuid(g.Data1, g.Data2, g.Data3, g.Data4);
}

// One connection per call, as the store's other users open it.
std::unique_ptr<config_table::ConfigTable> OpenConfigs() {
  const base::fs::path file =
      base::fs::path(Process().paths->DefaultAppDataDir()) / L"db" / L"Configs.db";
  return std::make_unique<config_table::ConfigTable>(file, telemetry::VexlorClient::VexlorDeviceId());
}

services::FetcherEnv MakeFetcherEnv() {
  services::FetcherEnv env;
  env.post = net::CurlPost;
  env.url = [](services::Service service) {
    const base::ProductPaths& paths = *Process().paths;
    return services::ServiceUrl(service, services::ApiDebugMode(paths), services::LoadServiceHosts(paths));
  };
  env.new_request_id = NewRequestId;
  env.env_info = [] { return EnvInfoJson(*Process().paths); };
  env.load_stored = [](const std::string& key) -> std::optional<std::string> {
    const auto row = OpenConfigs()->Get(key);
    // A missing row becomes nullopt, which keeps "never stored" distinct from a stored empty
    // value.
    if (!row) return std::nullopt;
    return row->value;
  };
  env.store = [](const std::string& key, const std::string& value) {
    config_table::ConfigRecord record;
    record.key = key;
    record.value = value;
    OpenConfigs()->Set(record);
  };
  return env;
}

}  // namespace

services::Fetchers& ProcessFetchers() {
  // Never destroyed, as the other process-wide services: a detached worker
  // (feedback group, app details) may still use it while the process exits.
  static auto* fetchers = new services::Fetchers(MakeFetcherEnv());
  return *fetchers;
}

}  // namespace app
