#include "base/format.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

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

// Floating-point numbers read as a stream's default output would (logs and
// texts written before kept that form).
TEST(Format, FloatingPointAsAStreamWritesIt) {
  const double values[] = {0.0, -0.0, 1.5, 0.1, 1.0 / 3, 2.0 / 3, 100.0, 1e10, 123456789.0, 1234567.0, 0.000012345,
                           -7.25, 1e-300, 1e300, std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (const double v : values) {
    std::ostringstream stream;
    stream << v;
    EXPECT_EQ(base::Format("{}", v), stream.str()) << v;
  }
  std::ostringstream single;
  single << 0.1f;
  EXPECT_EQ(base::Format("{}", 0.1f), single.str());
  EXPECT_EQ(base::Format("{}", 1.0 / 3), "0.333333");
  EXPECT_EQ(base::Format("{}", 1e10), "1e+10");
}

}  // namespace
