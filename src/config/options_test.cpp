#include "config/options.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Puts a program name in front because Options::Parse skips args[0]; without it the first real
// argument would be lost.
config::Options Parse(std::vector<std::wstring> args) {
  args.insert(args.begin(), L"ZentrovaInstaller.exe");
  config::Options o;
  o.Parse(args);
  return o;
}

bool HasError(const config::Options& o, const std::string& e) {
  return std::find(o.errors().begin(), o.errors().end(), e) != o.errors().end();
}

TEST(Options, BothFormsGiveTheSameValue) {
  for (const auto& args : {std::vector<std::wstring>{L"--mode=2"}, std::vector<std::wstring>{L"--mode", L"2"}}) {
    const auto o = Parse(args);
    EXPECT_TRUE(o.Exist("mode"));
    EXPECT_EQ(o.GetInt32("mode"), 2);
  }
}

// Blanks are accepted before a number but not after it, and the limits are tested on both sides:
// 2147483647 fits, 2147483648 does not.
TEST(Options, ConversionTable) {
  const struct {
    std::wstring arg;
    bool given;
    std::int64_t value;
  } cases[] = {
      {L"--mode=2", true, 2},          {L"--mode=  7", true, 7},        {L"--mode=-3", true, -3},
      {L"--mode=+4", true, 4},         {L"--mode=two", false, 0},       {L"--mode=2x", false, 0},
      {L"--mode=2 ", false, 0},        {L"--mode=", false, 0},          {L"--mode=2147483647", true, 2147483647},
      {L"--mode=2147483648", false, 0}, {L"--mode=-2147483648", true, -2147483648LL},
      {L"--mode=0x10", false, 0},
  };
  for (const auto& c : cases) {
    const auto o = Parse({c.arg});
    EXPECT_EQ(o.Exist("mode"), c.given) << testing::PrintToString(c.arg);
    EXPECT_EQ(o.GetInt32("mode"), c.value) << testing::PrintToString(c.arg);
    if (!c.given) {
      // The error repeats the argument as typed, so it can be built from c.arg. Copying character
      // by character is enough because the cases are ASCII.
      EXPECT_TRUE(HasError(o, "option value is invalid: " + std::string(c.arg.begin(), c.arg.end())));
    }
  }
}

// The first value is the 64-bit maximum and the second is one more.
TEST(Options, UnsignedChannel) {
  EXPECT_EQ(Parse({L"--force-channel=18446744073709551615"}).GetUint64("force-channel"), 18446744073709551615ull);
  EXPECT_FALSE(Parse({L"--force-channel=18446744073709551616"}).Exist("force-channel"));
  EXPECT_FALSE(Parse({L"--force-channel=-1"}).Exist("force-channel"));
  EXPECT_EQ(Parse({L"--force-channel", L"123"}).GetUint64("force-channel"), 123u);
}

// The second app-id replaces the first. Its value stands in an argument of its own, so the equals
// sign in it splits nothing.
TEST(Options, StringsLaterValuesAndPositionals) {
  const auto o = Parse({L"positional", L"--app-id=a", L"--app-id", L"com.b=c", L"--from-source={\"x\":1}"});
  EXPECT_EQ(o.GetString("app-id"), L"com.b=c");
  EXPECT_EQ(o.GetString("from-source"), L"{\"x\":1}");
  EXPECT_EQ(o.GetString("download-directory"), L"");
  EXPECT_FALSE(o.Exist("download-directory"));
  EXPECT_TRUE(HasError(o, "need option: --download-directory"));
}

// "-xy" follows "--nothing" to show it is not swallowed as a value: both letters are still
// reported.
TEST(Options, ErrorsAreRecordedAndIgnored) {
  const auto o = Parse({L"--bogus=1", L"--nothing", L"-xy", L"--mode=2", L"--app-id"});
  EXPECT_TRUE(HasError(o, "undefined option: --bogus"));
  EXPECT_TRUE(HasError(o, "undefined option: --nothing"));
  EXPECT_TRUE(HasError(o, "undefined short option: -x"));
  EXPECT_TRUE(HasError(o, "undefined short option: -y"));
  EXPECT_TRUE(HasError(o, "option needs value: --app-id"));
  EXPECT_FALSE(o.Exist("app-id"));
  EXPECT_EQ(o.GetInt32("mode"), 2);  // an unknown option does not eat the next argument
  EXPECT_FALSE(o.Exist("no-such-option"));
  EXPECT_EQ(o.GetInt32("app-id"), 0);  // wrong type asked: parser default
}

// What the installer logs: every argument it did not take, and none of the
// options that were simply left out.
TEST(Options, IgnoredArgumentsLeaveOutOptionsNotGiven) {
  EXPECT_TRUE(Parse({L"--mode=2", L"positional"}).IgnoredArguments().empty());
  EXPECT_EQ(Parse({L"--bogus=1", L"--mode=x", L"-q", L"--app-id"}).IgnoredArguments(),
            (std::vector<std::string>{"undefined option: --bogus", "option value is invalid: --mode=x",
                                      "undefined short option: -q", "option needs value: --app-id"}));
}

// The second argument is consumed as the value, so mode stays ungiven.
TEST(Options, ValueMayLookLikeAnOption) {
  const auto o = Parse({L"--app-id", L"--mode=2"});
  EXPECT_EQ(o.GetString("app-id"), L"--mode=2");
  EXPECT_FALSE(o.Exist("mode"));
}

}  // namespace
