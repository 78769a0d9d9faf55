#include "base/log.h"

#include <gtest/gtest.h>

#include "base/long_path.h"
#include "base/remove_tree.h"
#include "support/test_support.h"

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

using test_support::ReadFile;

// Gives a test its own folder and removes it afterwards, so no log text carries over from one test
// to the next.
class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::FreshTestDir("zv_log_");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(LogTest, LinesCarryTimeProcessThreadAndFunction) {
  // A local logger rather than Instance(), because Start works only once per object.
  base::Logger logger;
  // Neither folder level is made beforehand, so this also covers Start creating nested folders.
  logger.Start(dir_ / "Corvell" / "Zentrova", "quillon_install");
  logger.Log(base::LogSite{1, base::kLogInfo, "f.cpp", "ParseCmd"}, 4242, "[PullupType]: {} [InstallMode]: {}", 1, 2);
  logger.Stop();
  const std::string text = ReadFile(dir_ / "Corvell" / "Zentrova" / "quillon_install.log");
  const std::regex line(R"(\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[(\d+)\.4242\]\[ParseCmd\]: \[PullupType\]: 1 \[InstallMode\]: 2\n)");
  std::smatch m;
  // A search, not a full match, since banners stand before and after the line. The thread id is
  // the 4242 passed in; the process id is captured and compared below.
  ASSERT_TRUE(std::regex_search(text, m, line)) << text;
  EXPECT_EQ(std::stoul(m[1].str()), base::CurrentProcessId());
}

TEST_F(LogTest, RunsAppendFramedByBannersAndLateLinesAreDropped) {
  const fs::path folder = dir_ / "logs";
  // Two loggers in turn stand for two runs of the program; the second must append to the first
  // one's file.
  for (int run = 0; run < 2; ++run) {
    base::Logger logger;
    logger.Start(folder, "quillon_install");
    logger.Log(base::LogSite{1, base::kLogInfo, "f.cpp", "Run"}, 1, "run {}", run);
    logger.Stop();
    // Stop has lowered the enabled flag, so Log returns before queueing anything.
    logger.Log(base::LogSite{1, base::kLogInfo, "f.cpp", "Run"}, 1, "after stop {}", run);
  }
  const std::string text = ReadFile(folder / "quillon_install.log");
  const std::string rule = "=================================================================";
  // Two blanks stand before "log start" and "log end": one ends the time prefix, the other comes
  // from the banner's format. The captured digit is the run number.
  const std::regex framed("\n\n" + rule + "\n\\[[^\\]]+\\]  log start\n\\[[^\\]]+\\] \\[\\d+\\.1\\]\\[Run\\]: run (\\d)\n\\[[^\\]]+\\]  log end\n" + rule + "\n");
  std::vector<std::string> runs;
  for (std::sregex_iterator it(text.begin(), text.end(), framed), end; it != end; ++it) runs.push_back((*it)[1]);
  EXPECT_EQ(runs, (std::vector<std::string>{"0", "1"})) << text;
  EXPECT_EQ(text.find("after stop"), std::string::npos);
}

TEST_F(LogTest, ThreadsNeverInterleaveAndKeepTheirIds) {
  base::Logger logger;
  logger.Start(dir_, "threads");
  std::vector<std::thread> threads;
  for (std::uint32_t t = 1; t <= 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads run; the logger is
    // shared by reference.
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 200; ++i) logger.Log(base::LogSite{1, base::kLogInfo, "f", "Worker"}, t, "line {} of {}", i, t);
    });
  }
  // The workers must finish before Stop, or their remaining lines would be dropped and the count
  // would fall short.
  for (auto& t : threads) t.join();
  logger.Stop();
  std::istringstream in(ReadFile(dir_ / "threads.log"));
  // The first group is the thread id in the prefix, the second the same number from the message. A
  // line mixed from two threads would fail the match or the comparison.
  const std::regex ok(R"(\[[^\]]+\] \[\d+\.(\d)\]\[Worker\]: line \d+ of (\d))");
  int lines = 0;
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    // Skips the banner lines, which carry no function name.
    if (l.find("[Worker]") == std::string::npos) continue;
    ASSERT_TRUE(std::regex_match(l, m, ok)) << l;
    EXPECT_EQ(m[1], m[2]);
    ++lines;
  }
  // 4 threads with 200 lines each.
  EXPECT_EQ(lines, 800);
}

// What the crash handlers rely on: the process ends right after them, and
// every line logged before Flush is in the file by then.
TEST_F(LogTest, FlushWritesEveryQueuedLineBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        base::Logger logger;
        logger.Start(dir_, "flush");
        for (int i = 0; i < 5000; ++i) logger.Log(base::LogSite{1, base::kLogInfo, "f", "Burst"}, 1, "line {}", i);
        logger.Flush();
        std::_Exit(3);
      },
      testing::ExitedWithCode(3), "");
  const std::string text = ReadFile(dir_ / "flush.log");
  int lines = 0;
  for (std::size_t at = text.find("[Burst]: line "); at != std::string::npos; at = text.find("[Burst]: line ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 5000);
  EXPECT_NE(text.find("[Burst]: line 4999\n"), std::string::npos);
}

TEST_F(LogTest, FileInPlaceOfFolderIsReplaced) {
  fs::create_directories(dir_);
  // The temporary stream closes at the end of the statement, so the file is complete and no longer
  // held open when Start replaces it.
  std::ofstream(dir_ / "Zentrova") << "not a folder";
  base::Logger logger;
  logger.Start(dir_ / "Zentrova", "quillon_install");
  logger.Log(base::LogSite{1, base::kLogInfo, "f", "F"}, 1, "hello");
  logger.Stop();
  EXPECT_NE(ReadFile(dir_ / "Zentrova" / "quillon_install.log").find("[F]: hello"), std::string::npos);
}

// A temporary folder deep enough that the log's path passes 260 characters
// (and one past 300): the log is written where it was asked for.
TEST_F(LogTest, ALogPastTwoHundredSixtyCharactersIsWritten) {
  for (const std::size_t length : {270u, 330u, 600u}) {
    SCOPED_TRACE(length);
    fs::path folder = dir_;
    while (folder.wstring().size() < length) folder /= std::string(40, 'd');
    folder /= "Corvell";
    base::Logger logger;
    logger.Start(folder, "quillon_install");
    logger.Log(base::LogSite{1, base::kLogInfo, "f", "F"}, 1, "deep");
    logger.Stop();
    std::error_code ec;
    EXPECT_TRUE(fs::is_directory(base::LongPathForm(folder), ec)) << ec.message();
    EXPECT_TRUE(fs::exists(base::LongPathForm(folder / "quillon_install.log"), ec)) << ec.message();
    EXPECT_EQ(logger.path(), folder / "quillon_install.log");
    EXPECT_NE(ReadFile(base::LongPathForm(folder / "quillon_install.log")).find("[F]: deep"), std::string::npos);
  }
  // Past 260 characters only the handle-based removal reaches everything.
  EXPECT_TRUE(base::RemoveTree(dir_));
}

TEST(CutForLog, LongValuesAreCutOnACharacterBoundary) {
  EXPECT_EQ(base::CutForLog("short", 8), "short");
  // Text exactly at the limit is kept whole, with no note added.
  EXPECT_EQ(base::CutForLog(std::string(8, 'a'), 8), std::string(8, 'a'));
  EXPECT_EQ(base::CutForLog(std::string(10, 'a'), 8), std::string(8, 'a') + "\u2026 2 more bytes");
  // "é" is two bytes; a cut inside it keeps neither byte.
  EXPECT_EQ(base::CutForLog("aaaaaaa\xC3\xA9zz", 8), "aaaaaaa\u2026 4 more bytes");
  const std::string big(100000, 'x');
  // 100000 - 4096 = 95904 bytes are left out; plain ASCII means the cut stays exactly at the
  // limit.
  EXPECT_EQ(base::CutForLog(big).size(), base::kLogValueLimit + std::string("\u2026 95904 more bytes").size());
}

}  // namespace
