// The portable command-line splitter must agree with Windows' own.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "config/command_line.h"

namespace {

// An empty line does not belong in this table: Windows answers it with the path of the running
// executable, whereas SplitCommandLine returns one empty argument.
TEST(SplitCommandLine, AgreesWithCommandLineToArgvW) {
  const wchar_t* lines[] = {
      L"\"C:\\Program Files\\Z\\ZentrovaInstaller.exe\" --mode=2 --app-id \"com.x y\"",
      L"a.exe a\\\\\\b d\"e f\"g h",
      L"a.exe a\\\\\\\"b c d",
      L"a.exe a\\\\\\\\\"b c\" d e",
      L"a.exe \"a\"\"\"b\" \"\"\"\" x\"\"\"\"\"y",
      L"a.exe \"C:\\dir\\\\\" x   ",
      L"a.exe \"\"",
      L"\"C:\\a\\\" b",
      L"a.exe\t--x=1\t\t2 \"unterminated",
  };
  for (const wchar_t* line : lines) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line, &count);
    ASSERT_NE(argv, nullptr);
    // The array and its strings share one allocation, so they are copied before the single
    // LocalFree releases them all.
    std::vector<std::wstring> expected(argv, argv + count);
    LocalFree(argv);
    EXPECT_EQ(config::SplitCommandLine(line), expected) << testing::PrintToString(std::wstring(line));
  }
}

}  // namespace
