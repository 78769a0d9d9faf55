// Process helpers against Wine's real implementations.
#include "platform/process_win.h"

#include <windows.h>

#include <gtest/gtest.h>


namespace {

TEST(ProcessWin, RunningProcessesAndExitCodes) {
  EXPECT_TRUE(platform::IsProcessRunning(L"PROCESS_WIN_TEST.EXE"));  // this program, any case
  EXPECT_FALSE(platform::IsProcessRunning(L"no-such-program.exe"));
  EXPECT_EQ(platform::RunProcess(ZV_IPC_PEER_EXE, L"--client 0 --run-ms 0 --exit-code 7 --log NUL", true, L"",
                                 SW_HIDE),
            7u);
  EXPECT_EQ(platform::RunProcess(L"C:\\windows\\no-such.exe", L"", true, L"", SW_HIDE), 2u);  // ERROR_FILE_NOT_FOUND
  EXPECT_EQ(platform::RunProcess(L"C:\\no\\such.exe", L"", true, L"", SW_HIDE), 3u);  // ERROR_PATH_NOT_FOUND
  EXPECT_EQ(platform::RunProcessBriefly(ZV_IPC_PEER_EXE, L"--client 0 --run-ms 20000 --log NUL"),
            static_cast<std::uint32_t>(STILL_ACTIVE));
}

TEST(ProcessWin, WithoutAdminRights) {
  std::uint32_t code = 0;
  EXPECT_EQ(platform::RunWithoutAdminRights(L"C:\\no\\such.exe", L"", &code), 2u);
  EXPECT_EQ(platform::RunWithoutAdminRights(ZV_IPC_PEER_EXE, L"--client 0 --run-ms 0 --exit-code 5 --log NUL", &code),
            0u);
  EXPECT_EQ(code, 5u);
  EXPECT_NE(platform::RunRegsvr32(L"C:\\no\\such.dll", false), 0u);
}

}  // namespace
