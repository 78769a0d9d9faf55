#include "config/command_line.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::wstring>;

TEST(SplitCommandLine, WindowsArgumentRules) {
  const struct {
    const wchar_t* line;
    Args args;
  } cases[] = {
      {L"", {L""}},
      {L"Setup.exe", {L"Setup.exe"}},
      {L"\"C:\\Program Files\\Z\\ZentrovaInstaller.exe\" --mode=2",
       {L"C:\\Program Files\\Z\\ZentrovaInstaller.exe", L"--mode=2"}},
      {L"a.exe --mode 2   --app-id \"com.x y\" ", {L"a.exe", L"--mode", L"2", L"--app-id", L"com.x y"}},
      {L"a.exe \"\"", {L"a.exe", L""}},
      {L"a.exe a\\\\\\b d\"e f\"g h", {L"a.exe", L"a\\\\\\b", L"de fg", L"h"}},
      {L"a.exe a\\\\\\\"b c d", {L"a.exe", L"a\\\"b", L"c", L"d"}},
      {L"a.exe a\\\\\\\\\"b c\" d e", {L"a.exe", L"a\\\\b c", L"d", L"e"}},
      {L"a.exe \"a\"\"\"b\"", {L"a.exe", L"a\"b"}},
      {L"a.exe \"C:\\dir\\\\\" x", {L"a.exe", L"C:\\dir\\", L"x"}},
      // The program name takes no escapes: a backslash before its quote is kept.
      {L"\"C:\\a\\\" b", {L"C:\\a\\", L"b"}},
      {L"a.exe\t--x=1\t\t2", {L"a.exe", L"--x=1", L"2"}},
      // A backslash before a blank is a backslash; the quoted argument after it stands alone.
      {L"a.exe x\\ \"y z\"", {L"a.exe", L"x\\", L"y z"}},
      // An empty quoted pair, then a doubled quote inside quotes is one quote.
      {L"a.exe \"\"a\"\"\"b", {L"a.exe", L"a\"b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(config::SplitCommandLine(c.line), c.args) << testing::PrintToString(std::wstring(c.line));
}

}  // namespace
