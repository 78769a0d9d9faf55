#include "services/endpoints.h"

#include <gtest/gtest.h>

#include "base/admin_settings.h"
#include "base/memory_registry_store.h"

namespace {

using base::Hive;

TEST(Endpoints, HostsAndDebugSwitch) {
  base::MemoryRegistryStore reg;
  base::ProductPaths paths(reg, {}, false);
  auto hosts = services::LoadServiceHosts(paths);
  EXPECT_EQ(services::ServiceUrl(services::Service::kClientUpdate, services::ApiDebugMode(paths), hosts),
            "https://zntv-api.corvell.com/v3/zntv_client_update");

  reg.Set(Hive::kLocalMachine, base::kAdminSettingsKey, L"ServiceHost", std::wstring(L"127.0.0.1:8443"));
  reg.Set(Hive::kLocalMachine, base::kAdminSettingsKey, L"ServiceTestHost", std::wstring(L"localhost:9443"));
  reg.Set(Hive::kCurrentUser, base::kAdminSettingsKey, L"ServiceHost", std::wstring(L"evil.example"));
  reg.Set(Hive::kCurrentUser, base::ProductPaths::kProductKey, L"ServiceHost", std::wstring(L"evil.example"));
  hosts = services::LoadServiceHosts(paths);
  EXPECT_EQ(services::ServiceUrl(services::Service::kRecall, false, hosts), "https://127.0.0.1:8443/v3/zntv_recall");

  EXPECT_FALSE(services::ApiDebugMode(paths));
  reg.Set(Hive::kLocalMachine, base::ProductPaths::kProductKey, L"api_debug_mode", std::uint64_t{1});
  EXPECT_TRUE(services::ApiDebugMode(paths));
  EXPECT_EQ(services::ServiceUrl(services::Service::kAppDetail, true, hosts),
            "https://localhost:9443/v3/zntv_get_app_detail");
  reg.Set(Hive::kCurrentUser, base::ProductPaths::kProductKey, L"api_debug_mode", std::uint64_t{2});
  EXPECT_FALSE(services::ApiDebugMode(paths));  // HKCU decides when it says anything but 0
}

}  // namespace
