#include "base/busy_retry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "base/log.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;

TEST(BusyRetry, WaitsOutAHolderThenGivesUp) {
  const struct {
    const char* what;
    std::vector<std::uint32_t> results;  // what each attempt answers (the last one repeats)
    std::uint32_t expected;
    int attempts;
  } cases[] = {
      {"free at once", {0}, 0, 1},
      {"another error is not waited for", {5}, 5, 1},
      {"missing is not waited for", {2}, 2, 1},
      {"held twice, then free", {32, 33, 0}, 0, 3},
      {"held, then refused", {32, 5}, 5, 2},
      {"held for good: 40 waits of 250 ms", {32}, 32, 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    std::vector<std::chrono::milliseconds> waits;
    const std::uint32_t result = base::RetryWhileBusy(
        "Setup.exe",
        [&] { return c.results[std::min<std::size_t>(calls++, c.results.size() - 1)]; },
        [&](std::chrono::milliseconds d) { waits.push_back(d); });
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(calls, c.attempts);
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(static_cast<std::size_t>(c.attempts - 1), 250ms));
  }
}

TEST(BusyRetry, AccessDenialOnlyWhenAsked) {
  int calls = 0;
  EXPECT_EQ(base::RetryWhileBusy("x", [&] { return calls++ < 2 ? 5u : 0u; }, {}), 5u);
  EXPECT_EQ(calls, 1);
  calls = 0;
  base::BusyWaits start;
  start.access_denied_too = true;
  EXPECT_EQ(base::RetryWhileBusy("x", [&] { return calls++ < 2 ? 5u : 0u; }, {}, start), 0u);
  EXPECT_EQ(calls, 3);
}

TEST(BusyRetry, OneLinePerSeries) {
  const auto dir = test_support::FreshTestDir("zv_busy_");
  base::LogStart(dir, "run");
  int calls = 0;
  base::RetryWhileBusy("the unpacking library", [&] { return calls++ < 2 ? 32u : 0u; }, {});
  base::RetryWhileBusy("an archive", [] { return 33u; }, {}, {1000ms, 500ms});
  base::RetryWhileBusy("never held", [] { return 0u; }, {});
  base::LogStop();
  const std::string log = test_support::ReadFile(dir / "run.log");
  EXPECT_NE(log.find("the unpacking library is held by another program (error 32): waiting up to 10000 ms"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("an archive is held by another program (error 33): waiting up to 1000 ms"), std::string::npos)
      << log;
  std::size_t lines = 0;
  for (std::size_t at = log.find("held by another program"); at != std::string::npos;
       at = log.find("held by another program", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << "one line per series: " << log;
  EXPECT_EQ(log.find("never held"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
