#include "app/exception_handler_win.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/log.h"
#include "base/remove_tree.h"

namespace {

constexpr DWORD kHandledCode = 0xE0005A56;

// A handler of the test's own that takes its exception, as code around the
// installer (system libraries among it) takes its own.
LONG CALLBACK TakeOwnException(EXCEPTION_POINTERS* info) {
  return info->ExceptionRecord->ExceptionCode == kHandledCode ? EXCEPTION_CONTINUE_EXECUTION
                                                               : EXCEPTION_CONTINUE_SEARCH;
}

std::string Logged(const std::filesystem::path& folder) {
  std::ifstream in(folder / "crash.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ExceptionHandler, OnlyAnExceptionNothingHandlesIsLoggedAsACrash) {
  const auto folder = std::filesystem::temp_directory_path() / "zv_exception_test";
  base::RemoveTree(folder);
  base::LogStart(folder, "crash");
  app::InstallExceptionHandler();

  // Handled: a C++ exception caught below (raised through the system's
  // dispatch on x64) and a system exception a handler continues from.
  bool caught = false;
  try {
    throw std::runtime_error("caught below");
  } catch (const std::runtime_error&) {
    caught = true;
  }
  EXPECT_TRUE(caught);
  PVOID own = AddVectoredExceptionHandler(1, TakeOwnException);
  RaiseException(kHandledCode, 0, 0, nullptr);
  RemoveVectoredExceptionHandler(own);

  // Nothing handles it: the system hands it to the process's top-level
  // filter, which must be ours, log it and let the process end.
  const LPTOP_LEVEL_EXCEPTION_FILTER installed = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(installed);
  ASSERT_NE(installed, nullptr);
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.ExceptionAddress = reinterpret_cast<PVOID>(0x1234);
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{&record, &context};
  EXPECT_EQ(installed(&pointers), EXCEPTION_CONTINUE_SEARCH);
  base::LogStop();

  const std::string text = Logged(folder);
  // One crash line, the unhandled one's.
  EXPECT_NE(text.find("[ExceptionHandler]: Crash!!!, exception code: 3221225477, exception address: "
                      "0x0000000000001234"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Crash!!!"), text.rfind("Crash!!!")) << text;
}

// A C++ exception nothing catches ends the process through terminate, which
// logs it first.
TEST(ExceptionHandlerDeathTest, AnUncaughtCppExceptionIsLoggedBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto folder = std::filesystem::temp_directory_path() / "zv_terminate_test";
  base::RemoveTree(folder);
  EXPECT_DEATH(
      {
        base::LogStart(folder, "crash");
        app::InstallExceptionHandler();
        // Out of a thread's function, where no frame of gtest's can catch it.
        std::thread([] { throw std::logic_error("nobody catches this"); }).join();
      },
      "");
  const std::string text = Logged(folder);
  EXPECT_NE(text.find("Crash!!!, terminate: a C++ exception nothing caught (nobody catches this)"),
            std::string::npos)
      << text;
}

}  // namespace
