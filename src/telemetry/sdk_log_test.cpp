#include "telemetry/sdk_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/test_support.h"

namespace telemetry {
namespace {

TEST(SdkLog, LinesInTheirFormatAndAMoveToBakPastEightMiB) {
  const auto dir = test_support::FreshTestDir("vx_sdklog_");
  const auto file = dir / "vexlor_report.log";
  auto backup = file;
  backup += ".bak";
  std::ofstream(backup) << "an older backup";
  SdkLogConfigure(true, file);
  const std::string chunk(1000, 'x');
  for (int i = 0; i < 9000; ++i) VX_LOG(1, chunk);
  VX_LOG(3, "the last message");
  SdkLogShutdown();

  const std::string old = test_support::ReadFile(backup);
  EXPECT_GT(old.size(), kSdkLogRotateBytes);
  EXPECT_EQ(old.find("an older backup"), std::string::npos);
  const std::regex first_line(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[tid=\d+\]\[Info\]\[sdk_log\.cpp:Vexlor::Logger::Start@:\d+\] Start\.\.\.\n)");
  EXPECT_TRUE(std::regex_search(old.substr(0, old.find('\n') + 1), first_line)) << old.substr(0, 200);
  EXPECT_NE(old.find("][Info][sdk_log_test.cpp:"), std::string::npos);
  const std::string now = test_support::ReadFile(file);
  EXPECT_LT(now.size(), kSdkLogRotateBytes);
  EXPECT_NE((old + now).find("][Error][sdk_log_test.cpp:TestBody@:"), std::string::npos);
  // The end line closes the file; the size rule applies once more after it,
  // so it may have moved to the backup with the rest.
  const std::string last = now.empty() ? old : now;
  EXPECT_EQ(last.substr(last.size() - 8), " End...\n");
  std::filesystem::remove_all(dir);  // 9 MB: not left in the Wine session every test copies
}

TEST(SdkLog, NothingIsWrittenWhenSwitchedOff) {
  const auto dir = test_support::FreshTestDir("vx_sdklog_");
  SdkLogConfigure(false, dir / "vexlor_report.log");
  VX_LOG(1, "not written");
  SdkLogShutdown();
  EXPECT_FALSE(std::filesystem::exists(dir / "vexlor_report.log"));
}

}  // namespace
}  // namespace telemetry
