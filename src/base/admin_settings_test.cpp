#include "base/admin_settings.h"

#include <gtest/gtest.h>

#include "base/memory_registry_store.h"

namespace {

using base::Hive;
using base::ProductPaths;

class AdminSettingsTest : public testing::Test {
 protected:
  void SetOld(const std::wstring& name, const std::wstring& value) {
    reg_.Set(Hive::kLocalMachine, ProductPaths::kProductKey, name, value);
  }
  void SetNew(const std::wstring& name, const std::wstring& value) {
    reg_.Set(Hive::kLocalMachine, base::kAdminSettingsKey, name, value);
  }
  // What a failed install does to the product key.
  void DeleteProductKey() {
    for (auto it = reg_.values.begin(); it != reg_.values.end();) {
      it = std::get<2>(it->first) == ProductPaths::kProductKey ? reg_.values.erase(it) : std::next(it);
    }
  }

  base::MemoryRegistryStore reg_;
  ProductPaths paths_{reg_, {L"D:\\PF", L"", L"C:\\Temp"}, /*create_folders=*/false};
};

TEST_F(AdminSettingsTest, SettingsOfTheirOwnKeySurviveTheProductKey) {
  SetNew(L"ServiceHost", L"svc.example:8443");
  SetNew(L"TrustedCaFile", L"C:\\ca.pem");
  DeleteProductKey();
  EXPECT_EQ(base::ReadAdminSetting(paths_, L"ServiceHost"), L"svc.example:8443");
  EXPECT_EQ(base::ReadAdminSetting(paths_, L"TrustedCaFile"), L"C:\\ca.pem");
  EXPECT_EQ(base::ReadAdminSetting(paths_, L"TelemetryHost"), L"");
}

TEST_F(AdminSettingsTest, AMachineSetUpBeforeHasItsSettingsMovedOnce) {
  SetOld(L"ServiceHost", L"old.example");
  SetOld(L"TelemetryHost", L"127.0.0.1:9");
  SetNew(L"TelemetryHost", L"new.example");  // the key's own value wins
  SetOld(L"ChannelId", L"3101");             // not a setting of ours
  // Read before the move too (a run that cannot write HKLM).
  EXPECT_EQ(base::ReadAdminSetting(paths_, L"ServiceHost"), L"old.example");
  EXPECT_EQ(base::ReadAdminSetting(paths_, L"TelemetryHost"), L"new.example");

  EXPECT_EQ(base::MoveAdminSettings(paths_), std::vector<std::wstring>{L"ServiceHost"});
  EXPECT_EQ(reg_.ReadQword(Hive::kLocalMachine, base::kAdminSettingsKey, base::kAdminSettingsMovedValue,
                           base::RegView::k64),
            1u);
  EXPECT_FALSE(reg_.ReadString(Hive::kLocalMachine, base::kAdminSettingsKey, L"ChannelId", base::RegView::k64));
  DeleteProductKey();
  EXPECT_EQ(base::ReadAdminSetting(paths_, L"ServiceHost"), L"old.example");
  EXPECT_EQ(base::ReadAdminSetting(paths_, L"TelemetryHost"), L"new.example");

  // Once: what the product key holds later is not read nor copied again.
  SetOld(L"ForumUrl", L"https://old.example/forum");
  EXPECT_TRUE(base::MoveAdminSettings(paths_).empty());
  EXPECT_EQ(base::ReadAdminSetting(paths_, L"ForumUrl"), L"");
}

TEST_F(AdminSettingsTest, ARunThatCannotWriteLeavesTheMoveToALaterOne) {
  SetOld(L"ServiceHost", L"old.example");
  reg_.failing_keys.insert(base::kAdminSettingsKey);
  EXPECT_TRUE(base::MoveAdminSettings(paths_).empty());
  EXPECT_EQ(base::ReadAdminSetting(paths_, L"ServiceHost"), L"old.example");
  reg_.failing_keys.clear();
  EXPECT_EQ(base::MoveAdminSettings(paths_), std::vector<std::wstring>{L"ServiceHost"});
}

}  // namespace
