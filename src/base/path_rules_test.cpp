#include "base/path_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(PathRules, FourPartVersions) {
  for (const char* v : {"5.3.0.0", "10.20.30.40", "0.0.0.0", "4294967295.1.2.3"}) {
    EXPECT_TRUE(base::IsFourPartVersion(std::string_view(v))) << v;
  }
  // What a standard user could write into the per-user hive to move a folder.
  for (const char* v : {"..\\..\\..\\x", "../x", "5.3.0", "5.3.0.0.1", "v5.3.0.0", "5.3.0.x", "", "5..3.0",
                        ".5.3.0.0", "5.3.0.0.", "5.3.0.0\\..", "C:\\x", "5.3.0.0 ", "12345678901.0.0.0", "5.3.0."}) {
    EXPECT_FALSE(base::IsFourPartVersion(std::string_view(v))) << v;
  }
  EXPECT_TRUE(base::IsFourPartVersion(std::wstring_view(L"5.3.0.0")));
  EXPECT_FALSE(base::IsFourPartVersion(std::wstring_view(L"5.3.0.0\\..\\..")));
}

TEST(PathRules, SafeFolderNames) {
  for (const char* n : {"com.game.one", "Zentrova", "a b", "com1x", "console", "nul1", "中文"}) {
    EXPECT_TRUE(base::IsSafeFolderName(n)) << n;
  }
  for (const char* n : {"", ".", "..", "a\\b", "a/b", "C:", "c:x", "..\\x", "a..b", "x.", "x ", "CON", "con",
                        "nul.txt", "Aux", "COM1", "lpt9.log", "PRN ", "nul .txt", "CON .log", "a<b", "a|b", "a?", "a*", "a\"b", "a\tb"}) {
    EXPECT_FALSE(base::IsSafeFolderName(n)) << n;
  }
  EXPECT_FALSE(base::IsSafeFolderName(std::string(129, 'a')));
  EXPECT_TRUE(base::IsSafeFolderName(std::string(128, 'a')));
}

TEST(PathRules, HttpsUrls) {
  for (const char* url : {"https://kx.zentrova.corvell.com/group/1", "HTTPS://h/x", "https://127.0.0.1:8443/x"}) {
    EXPECT_TRUE(base::IsHttpsUrl(url)) << url;
  }
  for (const char* url : {"http://h/x", "", "https://", "https:///x", "https://\\\\srv\\x", "file:///C:/x.exe",
                          "C:\\Windows\\System32\\calc.exe", " https://h", "javascript:alert(1)", "https:// h", "https://@h", "https://@"}) {
    EXPECT_FALSE(base::IsHttpsUrl(url)) << url;
  }
}

}  // namespace
