// Process helpers against Wine's real implementations.
#include "platform/process_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace {

TEST(ProcessWin, RunningProcessesAndExitCodes) {
  // The test binary's own name in capitals: it is sure to be running, so a case-sensitive compare
  // would fail here.
  EXPECT_TRUE(platform::IsProcessRunning(L"PROCESS_WIN_TEST.EXE"));  // this program, any case
  EXPECT_FALSE(platform::IsProcessRunning(L"no-such-program.exe"));
  EXPECT_EQ(platform::RunProcess(ZV_IPC_PEER_EXE, L"--client 0 --run-ms 0 --exit-code 7 --log NUL", true, L"",
                                 SW_HIDE),
            7u);
  // The folder exists and the file doesn't, which gives 2; the next check has no such folder
  // either and gives 3.
  EXPECT_EQ(platform::RunProcess(L"C:\\windows\\no-such.exe", L"", true, L"", SW_HIDE), 2u);  // ERROR_FILE_NOT_FOUND
  EXPECT_EQ(platform::RunProcess(L"C:\\no\\such.exe", L"", true, L"", SW_HIDE), 3u);  // ERROR_PATH_NOT_FOUND
  // The program is asked to run for 20 s against a wait of at most 5 s, so the call returns while
  // it still runs and yields 259.
  EXPECT_EQ(platform::RunProcessBriefly(ZV_IPC_PEER_EXE, L"--client 0 --run-ms 20000 --log NUL"),
            static_cast<std::uint32_t>(STILL_ACTIVE));
}

TEST(ProcessWin, WithoutAdminRights) {
  std::uint32_t code = 0;
  // A missing program gives 2 here even when its folder is missing too, where RunProcess gives 3
  // for the same path.
  EXPECT_EQ(platform::RunWithoutAdminRights(L"C:\\no\\such.exe", L"", &code), 2u);
  EXPECT_EQ(platform::RunWithoutAdminRights(ZV_IPC_PEER_EXE, L"--client 0 --run-ms 0 --exit-code 5 --log NUL", &code),
            0u);
  // The return value reports the start (0) and `code` the program's own exit code (5); the two
  // must not be mixed.
  EXPECT_EQ(code, 5u);
  EXPECT_NE(platform::RunRegsvr32(L"C:\\no\\such.dll", false), 0u);
}

TEST(ProcessWin, BareNamesAreTheSystemFoldersProgramsAndRelativePathsAreRefused) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(platform::ResolveProgram(L"regsvr32"), std::wstring(system) + L"\\regsvr32.exe");
  EXPECT_EQ(platform::ResolveProgram(L"dxdiag.exe"), std::wstring(system) + L"\\dxdiag.exe");
  EXPECT_EQ(platform::SystemProgramPath(L"wbem\\wmic.exe"), std::wstring(system) + L"\\wbem\\wmic.exe");
  EXPECT_EQ(platform::ResolveProgram(L"C:\\a\\b.exe"), L"C:\\a\\b.exe");
  EXPECT_EQ(platform::ResolveProgram(L"\\\\server\\share\\b.exe"), L"\\\\server\\share\\b.exe");
  // "C:x.exe" depends on the current folder of drive C and "/x.exe" on the current drive, so
  // neither is a full path. ".." has no separator and could pass for a bare name.
  for (const wchar_t* refused : {L"", L"sub\\x.exe", L".\\x.exe", L"..\\x.exe", L"C:x.exe", L"/x.exe", L".."}) {
    EXPECT_EQ(platform::ResolveProgram(refused), L"") << refused;
  }
  EXPECT_EQ(platform::RunProcess(L".\\regsvr32.exe", L"", true, L"", SW_HIDE), static_cast<std::uint32_t>(ERROR_BAD_PATHNAME));
}

// Programs named like system tools in the working folder (a Downloads folder
// an elevated installer was started from): a search would find them before
// the system folder's. The stand-in records every start beside itself.
TEST(ProcessWin, ProgramsPlantedInTheWorkingFolderNeverRun) {
  namespace fs = std::filesystem;
  const fs::path planted = fs::temp_directory_path() / L"zv_planted_programs";
  std::error_code ec;
  // Also clears a call record left by an earlier run, which would fail the check at the end.
  fs::remove_all(planted, ec);
  fs::create_directories(planted);
  for (const wchar_t* name : {L"regsvr32.exe", L"wmic.exe", L"cmd.exe", L"dxdiag.exe"}) {
    ASSERT_TRUE(CopyFileW(ZV_GRAPHICS_STANDIN_EXE, (planted / name).c_str(), FALSE)) << GetLastError();
  }
  wchar_t previous[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, previous);
  // The working folder belongs to the whole process, so it is put back before the checks; Windows
  // also refuses to delete a folder that is still current.
  ASSERT_TRUE(SetCurrentDirectoryW(planted.c_str()));
  // Results are ignored here: the evidence is whether a call record appears in the planted folder.
  platform::RunRegsvr32(L"C:\\no\\such.dll", false);
  platform::RunProcess(L"regsvr32", L"/s \"C:\\no\\such.dll\"", true, L"", SW_HIDE);
  const std::string board = platform::RunCaptured(platform::SystemProgramPath(L"wbem\\wmic.exe"), L"BaseBoard get Manufacturer");
  const std::string echo = platform::RunCaptured(L"cmd", L"/c echo system");
  SetCurrentDirectoryW(previous);
  EXPECT_NE(board.find("Manufacturer"), std::string::npos) << board;  // the real wmic answered
  EXPECT_EQ(echo, "system\r\n");
  EXPECT_FALSE(fs::exists(planted / L"standin_calls.jsonl"));
  fs::remove_all(planted, ec);
}

// An unpacked component's Setup.exe (the stand-in, which ends with the code
// it is given) in a folder of its own, which a "scanner" holds with no
// sharing at all, as scanners do with a program just written.
class HeldProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    std::filesystem::create_directories(root_);
    ASSERT_TRUE(CopyFileW(ZV_IPC_PEER_EXE, program_.c_str(), FALSE)) << GetLastError();
    holder_ = CreateFileW(program_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    Release();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void Release() {
    if (holder_ != INVALID_HANDLE_VALUE) CloseHandle(holder_);
    holder_ = INVALID_HANDLE_VALUE;
  }
  std::uint32_t Run(const std::function<void()>& on_wait) {
    return platform::RunHeldProgram(program_.wstring(), root_.wstring(), kExitSeven,
                                    [&](std::chrono::milliseconds step) {
                                      waited_ += step;
                                      on_wait();
                                    });
  }
  static constexpr const wchar_t* kExitSeven = L"--client 0 --run-ms 0 --exit-code 7 --log NUL";
  const std::filesystem::path root_ = std::filesystem::temp_directory_path() / L"zv_held_program";
  const std::filesystem::path program_ = root_ / L"Setup.exe";
  HANDLE holder_ = INVALID_HANDLE_VALUE;
  std::chrono::milliseconds waited_{0};
};

TEST_F(HeldProgram, AScannerThatLetsGoIsWaitedFor) {
  int waits = 0;
  EXPECT_EQ(Run([&] {
              if (++waits == 3) Release();
            }),
            7u);  // the program ran, its own exit code
  EXPECT_EQ(waits, 3);
}

TEST_F(HeldProgram, AScannerThatKeepsTheProgramEndsTheWaitWithItsError) {
  EXPECT_EQ(Run([] {}), static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(waited_, std::chrono::seconds(10));
}

TEST_F(HeldProgram, AProgramOutsideTheFolderIsRefusedWithoutWaiting) {
  Release();
  EXPECT_EQ(platform::RunHeldProgram(ZV_IPC_PEER_EXE, root_.wstring(), kExitSeven, [&](auto) { FAIL(); }),
            static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Run([] { FAIL(); }), 7u);  // the copy inside it runs at once
}

}  // namespace
