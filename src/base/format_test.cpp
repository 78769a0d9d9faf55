/*
 * Pins down how Format fills placeholders and treats braces, surplus or missing arguments and wide
 * text.
 */
#include "base/format.h"

#include <gtest/gtest.h>

namespace {

TEST(Format, PlaceholdersTakeArgumentsInOrder) {
  EXPECT_EQ(base::Format("[ForceChannel][Origin]:{} [Force]: {}", 2000u, 123ull),
            "[ForceChannel][Origin]:2000 [Force]: 123");
  EXPECT_EQ(base::Format("{}:\\Program Files\\{}\\{}", L'D', "Corvell", std::wstring(L"Zentrova")),
            "D:\\Program Files\\Corvell\\Zentrova");
  EXPECT_EQ(base::Format("{} {} {}", true, -5, 2.5), "true -5 2.5");
}

TEST(Format, BracesAndMissingArguments) {
  // The escaped pair takes no argument, so 1 goes to the real placeholder.
  EXPECT_EQ(base::Format("{{}} {}", 1), "{} 1");
  EXPECT_EQ(base::Format("a {} b {}", "x"), "a x b {}");
  // Surplus arguments are dropped, as no placeholder is left to take them.
  EXPECT_EQ(base::Format("no placeholder", 1, 2), "no placeholder");
  EXPECT_EQ(base::Format("trailing {"), "trailing {");
  EXPECT_EQ(base::Format("{}", std::wstring(L"\u5B89")), "\xE5\xAE\x89");
}

}  // namespace
