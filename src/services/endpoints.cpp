#include "services/endpoints.h"

#include "base/admin_settings.h"
#include "base/text.h"

namespace services {

std::string ServicePath(Service service) {
  switch (service) {
    case Service::kClientUpdate: return "/v3/zntv_client_update";
    case Service::kDownloaderPolicy: return "/v3/zntv_get_downloader_policy";
    case Service::kRecall: return "/v3/zntv_recall";
    case Service::kAppDetail: return "/v3/zntv_get_app_detail";
    // ServiceUrl does not fill in the {}; it comes out in the URL as it stands.
    case Service::kLogUpload: return "/upload/callback_log?remote_path={}";
  }
  // Reached only with a value outside the enum; the URL then ends after the host.
  return "";
}

std::string ServiceUrl(Service service, bool api_debug_mode, const ServiceHosts& hosts) {
  return "https://" + (api_debug_mode ? hosts.test : hosts.production) + ServicePath(service);
}

ServiceHosts LoadServiceHosts(const base::ProductPaths& paths) {
  ServiceHosts hosts;
  // Only HKLM: a setting that redirects signed requests must not be a user's to change.
  const auto production = base::ReadAdminSetting(paths, L"ServiceHost");
  const auto test = base::ReadAdminSetting(paths, L"ServiceTestHost");
  if (!production.empty()) hosts.production = base::WideToUtf8(production);
  if (!test.empty()) hosts.test = base::WideToUtf8(test);
  return hosts;
}

bool ApiDebugMode(const base::ProductPaths& paths) {
  const std::wstring key = base::ProductPaths::kProductKey;
  std::uint64_t mode = paths.ReadQword(base::Hive::kCurrentUser, key, L"api_debug_mode", 0);
  // HKLM is asked only when the user's value is absent or 0. A user's 0 thus cannot switch off a
  // machine's 1, while a user's 2 hides it and gives false.
  if (mode == 0) mode = paths.ReadQword(base::Hive::kLocalMachine, key, L"api_debug_mode", 0);
  return mode == 1;
}

}  // namespace services
