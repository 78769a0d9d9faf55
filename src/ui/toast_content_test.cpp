/*
 * Checks the toast strings by value: the name and paths in full, the XML by fragments, so markup
 * not quoted here can change without failing a test.
 */
#include "ui/toast_content.h"

#include <gtest/gtest.h>

namespace {

TEST(ToastContent, AppName) { EXPECT_EQ(ui::ToastAppName(), L"CorvellZentrova安装器"); }

TEST(ToastContent, DocumentCarriesBothLinesEscaped) {
  const std::wstring xml = ui::BuildToastXml(L"a<b & \"c\"", L"'x'>");
  EXPECT_NE(xml.find(L"template=\"ToastImageAndText03\""), std::wstring::npos);
  EXPECT_NE(xml.find(L"duration=\"long\""), std::wstring::npos);
  // Between them the two inputs contain all five characters that get escaped.
  EXPECT_NE(xml.find(L"<text id=\"1\">a&lt;b &amp; &quot;c&quot;</text><text id=\"2\">&apos;x&apos;&gt;</text>"),
            std::wstring::npos);
  EXPECT_NE(xml.find(L"<audio src=\"ms-winsoundevent:Notification.Default\""), std::wstring::npos);
  EXPECT_EQ(xml.find(L"<action"), std::wstring::npos);
}

TEST(ToastContent, ShortcutPath) {
  EXPECT_EQ(ui::ToastShortcutPath(L"C:\\Users\\u\\AppData\\Roaming", L"App"),
            L"C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\App.lnk");
  EXPECT_EQ(ui::ToastShortcutPath(L"", L"App"), L"");
  // The fixed folders take 39 characters and App.lnk 7, so 220 + 46 = 266, over the limit.
  EXPECT_EQ(ui::ToastShortcutPath(std::wstring(220, L'x'), L"App"), L"");
}

}  // namespace
