/*
 * Runs the registry functions against the real registry: round trips, rejected types, deletion and
 * the separation of the two views. The RegistryTest cases share a fixture that names a fresh key
 * under HKCU and deletes it afterwards. The view test works under HKLM, so it needs the rights to
 * write there, and removes its own keys.
 */
#include "platform/registry_win.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::RegistryView;

// Every test works below its own key in HKCU and removes it afterwards.
class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and tick count keep runs apart, as in "1234_567890". The key is only named here;
    // the first write creates it.
    key_ = L"Software\\ZentrovaTests\\" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(GetTickCount64());
  }
  void TearDown() override {
    // Passes as well when the key is already gone, through the other view or by the test itself,
    // since RegDeleteKeyTree reports an absent key as true.
    EXPECT_TRUE(platform::RegDeleteKeyTree(HKEY_CURRENT_USER, key_, RegistryView::k64));
    EXPECT_TRUE(platform::RegDeleteKeyTree(HKEY_CURRENT_USER, key_, RegistryView::k32));
  }
  std::wstring key_;
};

TEST_F(RegistryTest, QwordAndStringRoundTrip) {
  // Eight different bytes, so a lost upper half or a changed byte order would show.
  const std::uint64_t big = 0x0123456789ABCDEFull;
  ASSERT_TRUE(platform::RegWriteQword(HKEY_CURRENT_USER, key_, L"InstallTime", big));
  ASSERT_TRUE(platform::RegWriteString(HKEY_CURRENT_USER, key_, L"InstallPath",
                                       L"C:\\Program Files\\\u5B89\u88C5"));
  EXPECT_EQ(platform::RegReadQword(HKEY_CURRENT_USER, key_, L"InstallTime"), big);
  EXPECT_EQ(platform::RegReadString(HKEY_CURRENT_USER, key_, L"InstallPath"),
            L"C:\\Program Files\\\u5B89\u88C5");
  ASSERT_TRUE(platform::RegWriteString(HKEY_CURRENT_USER, key_, L"Empty", L""));
  // An empty string must come back as a present value, not as nullopt.
  EXPECT_EQ(platform::RegReadString(HKEY_CURRENT_USER, key_, L"Empty"), L"");
}

TEST_F(RegistryTest, ReadersRejectMissingValuesAndOtherTypes) {
  // Nothing has been written yet, so this covers a missing key rather than a missing value.
  EXPECT_EQ(platform::RegReadQword(HKEY_CURRENT_USER, key_, L"Nothing"), std::nullopt);
  ASSERT_TRUE(platform::RegWriteString(HKEY_CURRENT_USER, key_, L"Version", L"5"));
  ASSERT_TRUE(platform::RegWriteDword(HKEY_CURRENT_USER, key_, L"Flag", 7));
  ASSERT_TRUE(platform::RegWriteQword(HKEY_CURRENT_USER, key_, L"Count", 9));
  EXPECT_EQ(platform::RegReadQword(HKEY_CURRENT_USER, key_, L"Version"), std::nullopt);
  // The DWORD 7 is refused by the QWORD reader instead of being widened.
  EXPECT_EQ(platform::RegReadQword(HKEY_CURRENT_USER, key_, L"Flag"), std::nullopt);
  EXPECT_EQ(platform::RegReadDword(HKEY_CURRENT_USER, key_, L"Flag"), 7u);
  EXPECT_EQ(platform::RegReadString(HKEY_CURRENT_USER, key_, L"Count"), std::nullopt);
}

TEST_F(RegistryTest, DeleteValueAndTree) {
  ASSERT_TRUE(platform::RegWriteQword(HKEY_CURRENT_USER, key_ + L"\\Child", L"A", 1));
  ASSERT_TRUE(platform::RegDeleteValue(HKEY_CURRENT_USER, key_ + L"\\Child", L"A"));
  // The Child key still exists, so this is the case of a missing value in a present key.
  EXPECT_EQ(platform::RegReadQword(HKEY_CURRENT_USER, key_ + L"\\Child", L"A"), std::nullopt);
  ASSERT_TRUE(platform::RegWriteQword(HKEY_CURRENT_USER, key_ + L"\\Child\\Deeper", L"B", 2));
  // The tree is two levels deep and holds a value at the bottom, so deleting the top key alone
  // would not do.
  ASSERT_TRUE(platform::RegDeleteKeyTree(HKEY_CURRENT_USER, key_));
  EXPECT_EQ(platform::RegReadQword(HKEY_CURRENT_USER, key_ + L"\\Child\\Deeper", L"B"), std::nullopt);
}

// HKLM\Software is redirected for 32-bit views: a value written in one view
// must not be visible in the other.
TEST(RegistryViews, SixtyFourAndThirtyTwoBitViewsAreSeparate) {
  const std::wstring key = L"Software\\ZentrovaTests\\Views" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(platform::RegWriteQword(HKEY_LOCAL_MACHINE, key, L"Which", 64, RegistryView::k64));
  ASSERT_TRUE(platform::RegWriteQword(HKEY_LOCAL_MACHINE, key, L"Which", 32, RegistryView::k32));
  EXPECT_EQ(platform::RegReadQword(HKEY_LOCAL_MACHINE, key, L"Which", RegistryView::k64), 64u);
  EXPECT_EQ(platform::RegReadQword(HKEY_LOCAL_MACHINE, key, L"Which", RegistryView::k32), 32u);
  EXPECT_TRUE(platform::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, key, RegistryView::k64));
  EXPECT_EQ(platform::RegReadQword(HKEY_LOCAL_MACHINE, key, L"Which", RegistryView::k64), std::nullopt);
  // Deleting the key in the 64-bit view must leave its 32-bit counterpart and the value 32 in
  // place.
  EXPECT_EQ(platform::RegReadQword(HKEY_LOCAL_MACHINE, key, L"Which", RegistryView::k32), 32u);
  EXPECT_TRUE(platform::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, key, RegistryView::k32));
}

}  // namespace
