#include "telemetry/installer_settings.h"

#include <gtest/gtest.h>

#include "base/admin_settings.h"
#include "base/memory_registry_store.h"
#include "base/text.h"

namespace telemetry {
namespace {

using base::Hive;

TEST(InstallerSettings, CollectorAddressFromHklmOnly) {
  base::MemoryRegistryStore reg;
  base::ProductPaths paths(reg, {}, false);
  const std::wstring key = base::kAdminSettingsKey;
  struct Case {
    const wchar_t* value;
    std::string host;
    int port;
  };
  const std::vector<Case> cases = {
      {L"", kCollectorHost, 8081},
      {L"127.0.0.1", "127.0.0.1", 8081},
      {L"127.0.0.1:18081", "127.0.0.1", 18081},
      {L"127.0.0.1:0", kCollectorHost, 8081},
      {L"127.0.0.1:99999", kCollectorHost, 8081},
      {L"127.0.0.1:8x", kCollectorHost, 8081},
      {L":8081", kCollectorHost, 8081},
  };
  for (const auto& c : cases) {
    reg.Set(Hive::kLocalMachine, key, L"TelemetryHost", std::wstring(c.value));
    const CollectorAddress a = LoadCollectorAddress(paths);
    EXPECT_EQ(a.host, c.host) << base::WideToUtf8(c.value);
    EXPECT_EQ(a.port, c.port) << base::WideToUtf8(c.value);
  }
  reg.Set(Hive::kLocalMachine, key, L"TelemetryHost", std::wstring(L""));
  reg.Set(Hive::kCurrentUser, key, L"TelemetryHost", std::wstring(L"evil.example:1"));
  EXPECT_EQ(LoadCollectorAddress(paths).host, kCollectorHost);
}

TEST(InstallerSettings, ConfigAndItsDebugSwitch) {
  base::MemoryRegistryStore reg;
  base::ProductPaths paths(reg, {}, false);
  VexlorConfig c = InstallerVexlorConfig(paths, "C:\\ProgramData\\Zentrova");
  EXPECT_EQ(c.app_key, "7KRD2ZPX4TNB8MHC");
  EXPECT_EQ(c.transport_type, 1);
  EXPECT_FALSE(c.debug);
  EXPECT_EQ(c.db_path, "C:\\ProgramData\\Zentrova\\db");
  EXPECT_TRUE(c.use_storage);
  EXPECT_EQ(c.exit_wait_ms, 1000);
  reg.Set(Hive::kLocalMachine, base::ProductPaths::kProductKey, L"DEV_enable_vexlor_debug", std::wstring(L"1"));
  EXPECT_FALSE(InstallerVexlorConfig(paths, "").debug);  // not a REG_QWORD
  reg.Set(Hive::kLocalMachine, base::ProductPaths::kProductKey, L"DEV_enable_vexlor_debug", std::uint64_t{1});
  EXPECT_TRUE(InstallerVexlorConfig(paths, "").debug);
}

}  // namespace
}  // namespace telemetry
