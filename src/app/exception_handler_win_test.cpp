#include "app/exception_handler_win.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/log.h"

namespace {

TEST(ExceptionHandler, LogsEveryRaisedExceptionAndHandlesNone) {
  const auto folder = std::filesystem::temp_directory_path() / "zv_exception_test";
  std::filesystem::remove_all(folder);
  base::LogStart(folder, "crash");
  app::InstallExceptionHandler();

  bool caught = false;
  try {
    throw std::runtime_error("caught below");
  } catch (const std::runtime_error&) {
    caught = true;  // the handler let the search go on to this catch
  }
  EXPECT_TRUE(caught);
  base::LogStop();

  std::ifstream in(folder / "crash.log");
  std::stringstream text;
  text << in.rdbuf();
  // 0x20474343 ("GCC ") is how MinGW raises C++ exceptions on x64.
  EXPECT_NE(text.str().find("[ExceptionHandler]: Crash!!!, exception code: 541541187, exception address: 0x"),
            std::string::npos)
      << text.str();
}

}  // namespace
