/*
 * Checks the registry look-ups and folder composition of ProductPaths against an in-memory
 * registry, so the results do not depend on the machine's own settings. The fixture gives each
 * test an empty store and a ProductPaths that reads from it. Tests then write values step by step
 * and read again, so a later expectation often rests on values an earlier step left behind.
 */
#include "base/product_paths.h"

#include <gtest/gtest.h>

#include "base/memory_registry_store.h"

namespace {

using base::Hive;
using base::ProductPaths;

class ProductPathsTest : public testing::Test {
 protected:
  base::MemoryRegistryStore reg_;
  // Built from a reference to reg_, so it must stay declared after it. The empty second member
  // selects the documented default for application data, which the Folders test checks.
  ProductPaths paths_{reg_, {L"D:\\PF", L"", L"C:\\Temp"}, /*create_folders=*/false};
};

TEST_F(ProductPathsTest, KeyPaths) {
  EXPECT_EQ(ProductPaths::KeyPath(0), L"SOFTWARE\\Corvell\\Zentrova");
  EXPECT_EQ(ProductPaths::KeyPath(1), L"SOFTWARE\\Corvell\\Zentrova\\ZentrovaEmulator");
  EXPECT_EQ(ProductPaths::KeyPath(2), L"SOFTWARE\\ZentrovaBox");
  EXPECT_EQ(ProductPaths::KeyPath(12), L"SOFTWARE\\Corvell\\Zentrova\\QlnEngine");
  // 9 lies in the gap between kinds 7 and 12.
  EXPECT_EQ(ProductPaths::KeyPath(9), L"");
  EXPECT_EQ(ProductPaths::SettingsKey(), L"SOFTWARE\\Corvell\\Zentrova\\Settings\\ZentrovaSettings");
  EXPECT_EQ(ProductPaths::EnvKey(), L"SOFTWARE\\Corvell\\Zentrova\\Env");
}

TEST_F(ProductPathsTest, VersionPrefersUserThenMachine) {
  const auto key = ProductPaths::KeyPath(1);
  // With neither hive filled, the look-up ends at the default version.
  EXPECT_EQ(paths_.Version(1), L"1.0.0.0");
  reg_.Set(Hive::kLocalMachine, key, L"Version", std::wstring(L"5.2.0.1"));
  EXPECT_EQ(paths_.Version(1), L"5.2.0.1");  // only HKLM holds it
  reg_.Set(Hive::kCurrentUser, key, L"Version", std::wstring(L"5.3.0.0"));
  EXPECT_EQ(paths_.Version(1), L"5.3.0.0");
  reg_.Set(Hive::kCurrentUser, key, L"Version", std::uint64_t{7});  // wrong type reads as missing
  // The HKLM value from the earlier step is still stored and takes over again.
  EXPECT_EQ(paths_.Version(1), L"5.2.0.1");
}

TEST_F(ProductPathsTest, VersionThatIsNotFourNumbersCountsAsAbsent) {
  // The version becomes a folder the elevated installer starts programs from.
  const auto key = ProductPaths::KeyPath(1);
  reg_.Set(Hive::kLocalMachine, key, L"Version", std::wstring(L"5.2.0.1"));
  reg_.Set(Hive::kCurrentUser, key, L"Version", std::wstring(L"..\\..\\..\\x"));
  EXPECT_EQ(paths_.Version(1), L"5.2.0.1");
  EXPECT_EQ(paths_.ProductFolder(1), L"D:\\PF\\Corvell\\Zentrova\\Application\\5.2.0.1");
  // A valid version at the start is not enough, the whole string must fit. Now neither hive holds
  // a usable version, so the default is left.
  reg_.Set(Hive::kLocalMachine, key, L"Version", std::wstring(L"5.2.0.1\\..\\..\\y"));
  EXPECT_EQ(paths_.Version(1), L"1.0.0.0");
  EXPECT_EQ(paths_.ProductFolder(1), L"D:\\PF\\Corvell\\Zentrova\\Application\\1.0.0.0");
}

TEST_F(ProductPathsTest, ClientTypeFallsBackToMachine) {
  EXPECT_EQ(paths_.ClientType(), -1);
  reg_.Set(Hive::kLocalMachine, ProductPaths::kProductKey, L"ClientType", std::uint64_t{2});
  EXPECT_EQ(paths_.ClientType(), 2);
  // Zero is a real client type: only -1 sends the look-up on to HKLM.
  reg_.Set(Hive::kCurrentUser, ProductPaths::kProductKey, L"ClientType", std::uint64_t{0});
  EXPECT_EQ(paths_.ClientType(), 0);
}

TEST_F(ProductPathsTest, Folders) {
  EXPECT_EQ(paths_.DefaultInstallDir(), L"D:\\PF\\Corvell\\Zentrova");
  EXPECT_EQ(paths_.DefaultAppDataDir(), L"C:\\Program Files\\Appdata\\Corvell\\Zentrova");
  EXPECT_EQ(paths_.ProductFolder(0), L"D:\\PF\\Corvell\\Zentrova\\Data");
  // Until here InstallPath was missing, so folders lay below the default install directory.
  reg_.Set(Hive::kLocalMachine, ProductPaths::kProductKey, L"InstallPath", std::wstring(L"E:\\Z"));
  reg_.Set(Hive::kCurrentUser, ProductPaths::KeyPath(1), L"Version", std::wstring(L"5.3.0.0"));
  EXPECT_EQ(paths_.ProductFolder(1), L"E:\\Z\\Application\\5.3.0.0");
  // No version is stored for kind 4, so its folder ends in the default one.
  EXPECT_EQ(paths_.ProductFolder(4), L"E:\\Z\\LnpxRuntime\\1.0.0.0");
  EXPECT_EQ(paths_.ProductFolder(3), L"E:\\Z\\Image");
  // Kind 2 hangs off Program Files and ignores InstallPath.
  EXPECT_EQ(paths_.ProductFolder(2), L"D:\\PF\\ZentrovaBox");
  // Kind 7 has a key kind but no folder.
  EXPECT_EQ(paths_.ProductFolder(7), L"");
  EXPECT_EQ(paths_.TempFolder(0), L"C:\\Temp\\Corvell\\Zentrova");
  EXPECT_EQ(paths_.TempFolder(1), L"C:\\Temp\\Corvell\\Zentrova\\resources\\tips");
  EXPECT_EQ(paths_.TempFolder(2), L"C:\\Temp\\Corvell\\Zentrova\\install-resources");
  EXPECT_EQ(paths_.TempFolder(9), L"");
}

}  // namespace
