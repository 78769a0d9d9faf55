#include "app/product_state.h"

#include <gtest/gtest.h>

#include <set>

#include "app/frontend_choice.h"
#include "base/memory_registry_store.h"

namespace {

using base::Hive;
using base::ProductPaths;

class ProductStateTest : public testing::Test {
 protected:
  void Installed(const std::wstring& version) {
    reg_.Set(Hive::kLocalMachine, ProductPaths::kProductKey, L"InstallPath", std::wstring(L"D:\\Z"));
    reg_.Set(Hive::kLocalMachine, ProductPaths::KeyPath(1), L"Version", version);
  }
  app::FileExists Exists() {
    // The probe reads files_ at each call, so later inserts count; it must not outlive the
    // fixture. Paths are compared exactly, case included.
    return [this](const std::wstring& p) { return files_.count(p) > 0; };
  }
  base::MemoryRegistryStore reg_;
  ProductPaths paths_{reg_, {}, false};
  std::set<std::wstring> files_;
};

TEST_F(ProductStateTest, InstalledNeedsVersionAndBothPrograms) {
  EXPECT_FALSE(app::ComputeProductInstalled(paths_, Exists()));
  Installed(L"5.3.0.0");
  files_.insert(L"D:\\Z\\Application\\5.3.0.0\\Zentrova.exe");
  EXPECT_FALSE(app::ComputeProductInstalled(paths_, Exists()));
  files_.insert(L"D:\\Z\\Application\\5.3.0.0\\ZentrovaEmulator.exe");
  EXPECT_TRUE(app::ComputeProductInstalled(paths_, Exists()));
  Installed(L"1.0.0.0");  // the default version means "not installed", files or not
  EXPECT_FALSE(app::ComputeProductInstalled(paths_, Exists()));
}

TEST_F(ProductStateTest, AnInstallCutShortAfterItsSetupProgramsIsNotInstalled) {
  Installed(L"5.3.0.0");
  files_.insert(L"D:\\Z\\Application\\5.3.0.0\\Zentrova.exe");
  files_.insert(L"D:\\Z\\Application\\5.3.0.0\\ZentrovaEmulator.exe");
  // Version and both programs stay in place, so the mark alone turns the answer.
  reg_.Set(Hive::kLocalMachine, ProductPaths::kProductKey, app::kInstallUnfinishedValue, std::uint64_t{1});
  EXPECT_FALSE(app::ComputeProductInstalled(paths_, Exists()));
  // A stored 0 must count the same as no value at all.
  reg_.Set(Hive::kLocalMachine, ProductPaths::kProductKey, app::kInstallUnfinishedValue, std::uint64_t{0});
  EXPECT_TRUE(app::ComputeProductInstalled(paths_, Exists()));
}

TEST_F(ProductStateTest, ReinstallConditionTable) {
  Installed(L"5.3.0.0");
  const std::wstring dll = L"D:\\Z\\Application\\5.3.0.0\\store_ui_dll.dll";
  const struct {
    std::optional<base::MemoryRegistryStore::Value> brand;
    bool dll_present;
    bool reinstall;
  } cases[] = {
      {std::uint64_t{10}, false, true},
      {std::uint64_t{10}, true, false},
      {std::uint64_t{0}, false, false},
      {std::wstring(L"10"), false, false},  // not a QWORD: counts as 0
      {std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    // Rows share one registry: without the erase the last row, which sets no brand, would still
    // see the string from the row before.
    reg_.values.erase({Hive::kCurrentUser, base::RegView::k64, ProductPaths::KeyPath(1), L"BrandCode"});
    if (c.brand) reg_.Set(Hive::kCurrentUser, ProductPaths::KeyPath(1), L"BrandCode", *c.brand);
    files_.clear();
    if (c.dll_present) files_.insert(dll);
    EXPECT_EQ(app::ComputeReinstallCondition(paths_, Exists()), c.reinstall);
  }
}

TEST(FrontEndChoice, SilentOnlyOutsideReinstall) {
  using app::FrontEnd;
  constexpr auto kSilent = base::InstallMode::kSilent, kWindow = base::InstallMode::kWindow;
  constexpr auto kMain = base::InstallUi::kMainWindow, kSdk = base::InstallUi::kSdkWindow;
  EXPECT_EQ(app::ChooseFrontEnd(kSilent, kMain, false), FrontEnd::kInstallSilent);
  EXPECT_EQ(app::ChooseFrontEnd(kSilent, kSdk, false), FrontEnd::kInstallSilent);  // silent wins over the SDK window
  EXPECT_EQ(app::ChooseFrontEnd(kSilent, kMain, true), FrontEnd::kInstallWindow);   // a reinstall shows a window
  EXPECT_EQ(app::ChooseFrontEnd(kSilent, kSdk, true), FrontEnd::kSdkWindow);
  EXPECT_EQ(app::ChooseFrontEnd(kWindow, kSdk, false), FrontEnd::kSdkWindow);
  EXPECT_EQ(app::ChooseFrontEnd(kWindow, kMain, false), FrontEnd::kInstallWindow);
}

}  // namespace
