#include "report/vexlor_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "report/common_params.h"
#include "report/installer_events.h"
#include "support/recording_sink.h"

namespace report {
namespace {

TEST(VexlorSink, EarlyEventsGoThroughTheWorkerInOrderLaterOnesInline) {
  std::mutex lock;
  std::condition_variable cv;
  bool release_first = false;
  std::vector<std::pair<std::string, std::thread::id>> delivered;
  VexlorSink sink([&](const std::string& code, const EventParams&) {
    std::unique_lock guard(lock);
    // Waiting on cv gives up the mutex, so the test thread can still take it to set the flag. The
    // predicate is checked before sleeping, so a notify that comes early is not lost.
    if (code == "first") cv.wait(guard, [&] { return release_first; });  // the first report is slow
    delivered.emplace_back(code, std::this_thread::get_id());
  });
  sink.Send("first", {});
  // Sent from a thread of its own, so a report run inline would carry an id other than the
  // worker's. Joining a before b starts fixes the order of the second and third.
  std::thread a([&] { sink.Send("second", {}); });
  a.join();
  std::thread b([&] { sink.Send("third", {}); });
  b.join();
  {
    // Set under the mutex: otherwise the callback could see false, miss the notify and then sleep
    // for good.
    std::lock_guard guard(lock);
    release_first = true;
  }
  cv.notify_all();
  // Once the first has completed, a report runs on its caller's thread.
  for (int i = 0; i < 500; ++i) {
    {
      // Polls for at most 500 rounds of 10 ms, about 5 s, and goes on after that without failing
      // here.
      std::lock_guard guard(lock);
      if (delivered.size() == 3) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sink.Send("fourth", {});
  sink.Stop();
  ASSERT_EQ(delivered.size(), 4u);
  EXPECT_EQ(delivered[0].first, "first");
  EXPECT_EQ(delivered[1].first, "second");
  EXPECT_EQ(delivered[2].first, "third");
  EXPECT_EQ(delivered[1].second, delivered[0].second);  // the worker, for all three
  EXPECT_EQ(delivered[2].second, delivered[0].second);
  EXPECT_NE(delivered[0].second, std::this_thread::get_id());
  EXPECT_EQ(delivered[3].first, "fourth");
  EXPECT_EQ(delivered[3].second, std::this_thread::get_id());
}

TEST(VexlorSink, StopRunsWhatIsStillQueued) {
  // Atomic because the callback may run on another thread than the one that reads the count.
  std::atomic<int> count{0};
  auto sink = std::make_unique<VexlorSink>([&](const std::string&, const EventParams&) {
    // At 20 ms each, five reports take about 100 ms, far longer than the loop that sends them, so
    // Stop normally finds some still queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++count;
  });
  for (int i = 0; i < 5; ++i) sink->Send("e", {});
  sink->Stop();
  EXPECT_EQ(count.load(), 5);
}

// Early events from several threads and the stop at exit, many times over:
// every event arrives and Stop returns. A worker that misses its wake-up
// would leave Stop waiting for ever (it did, under Wine, within a few
// thousand rounds), so the rounds run on a thread of their own and a round
// that does not end within a minute ends the test program with a message.
TEST(VexlorSink, ConcurrentEarlyEventsAndStopNeverLoseAWakeUp) {
  static constexpr int kRounds = 3000;
  std::promise<int> outcome;
  std::future<int> done = outcome.get_future();
  std::thread rounds([&outcome] {
    for (int round = 0; round < kRounds; ++round) {
      std::atomic<int> count{0};
      VexlorSink sink([&count](const std::string&, const EventParams&) { ++count; });
      std::thread a([&sink] { sink.Send("a", {}); });
      std::thread b([&sink] { sink.Send("b", {}); });
      sink.Send("c", {});
      a.join();
      b.join();
      sink.Stop();
      if (count.load() != 3) {
        outcome.set_value(round);
        return;
      }
    }
    outcome.set_value(kRounds);
  });
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "VexlorSink: a round never ended (a worker missed its wake-up)\n");
    std::_Exit(1);
  }
  rounds.join();
  EXPECT_EQ(done.get(), kRounds) << "the round at which an event was lost";
}

TEST(CommonParams, EveryCatalogueEventCarriesThemAndTheyWin) {
  auto recorder = std::make_shared<test_support::RecordingSink>();
  SetEventSink(recorder);
  CommonFacts facts;
  facts.appid = "com.example.game";
  facts.apptype = 3;
  // The largest 64-bit unsigned value: going through a signed number would give -1, and a double
  // would lose digits.
  facts.channel_id = 18446744073709551615ull;
  facts.build_id = 77;
  facts.installer_version = "1.2.3.4";
  facts.from_source = R"({"channel_id":3101})";
  facts.new_install = false;
  facts.exp_id = "exp";
  facts.sdk_product = "sdk";
  facts.engine_type = 2;
  SetCommonFactsSource([facts] { return facts; });
  ReportInstallerUpdate(1, false);
  ReportEngineInstallFailed("extract error");
  // Both are cleared so that later tests in the same process do not use this recorder or these
  // facts.
  SetCommonFactsSource(nullptr);
  SetEventSink(nullptr);
  const auto& events = recorder->events;
  ASSERT_EQ(events.size(), 2u);
  const EventParams& p = events[0].params;
  EXPECT_EQ(events[0].code, "installer_update");
  EXPECT_EQ(p.at("update_step"), "1");
  EXPECT_EQ(p.at("result"), "0");
  EXPECT_EQ(p.at("appid"), "com.example.game");
  EXPECT_EQ(p.at("apptype"), "3");
  EXPECT_EQ(p.at("channel_id"), "18446744073709551615");
  EXPECT_EQ(p.at("build_id"), "77");
  EXPECT_EQ(p.at("installer_version"), "1.2.3.4");
  EXPECT_EQ(p.at("from_source"), R"({"channel_id":3101})");
  EXPECT_EQ(p.at("new_install"), "0");
  EXPECT_EQ(p.at("exp_id"), "exp");
  EXPECT_EQ(p.at("sdk_product"), "sdk");
  EXPECT_EQ(p.at("engine_type"), "2");
  // No brand_code was set above, yet both events must carry it as "0".
  EXPECT_EQ(p.at("brand_code"), "0");
  EXPECT_EQ(events[1].params.at("brand_code"), "0");
  EXPECT_EQ(events[1].params.at("msg"), "extract error");
}

}  // namespace
}  // namespace report
