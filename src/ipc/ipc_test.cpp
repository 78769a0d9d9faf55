// The IPC layer over the in-process channel kit: dispatch, queries, stop,
// statistics. Cross-process behaviour is tested under Wine (ipc_win_test).
#include "ipc/ipc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "base/memory_registry_store.h"
#include "base/product_paths.h"
#include "base/text.h"
#include "ipc/memory_channel_kit.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class IpcTest : public testing::Test {
 protected:
  void SetUp() override { ipc::SetProcessFacts({false, 100, "test.exe", {}, {}}); }
  void TearDown() override { ipc::SetProcessFacts({}); }

  // A packet from another process to `to`.
  static ipc::IpcPacket Foreign(std::int32_t from, std::int32_t to, std::int32_t msg, json data) {
    ipc::IpcPacket p(from, to, msg, std::move(data), false);
    p.from_process_id = 999;
    return p;
  }

  ipc::MemoryChannelKit kit_;
  base::MemoryRegistryStore registry_;
};

// Waits for handler calls.
struct Inbox {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<ipc::IpcPacket> packets;
  ipc::MsgHandler Handler() {
    return [this](std::shared_ptr<ipc::IpcPacket> p) {
      std::lock_guard g(lock);
      packets.push_back(*p);
      cv.notify_all();
      return true;
    };
  }
  bool WaitFor(size_t n, std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock g(lock);
    return cv.wait_for(g, limit, [&] { return packets.size() >= n; });
  }
};

TEST_F(IpcTest, DeliversToTheRegisteredHandlerOnly) {
  ipc::IpcContext store({&kit_, nullptr, {}});
  store.Start(40001);
  Inbox inbox;
  store.RegisterHandler(10003, inbox.Handler());
  ipc::IpcContext installer({&kit_, nullptr, {}});
  installer.Start(10008);

  EXPECT_TRUE(installer.Send(Foreign(10008, 40001, 10003, {{"content", "Zentrova://x"}}), ipc::kLocal));
  ASSERT_TRUE(inbox.WaitFor(1));
  EXPECT_EQ(inbox.packets[0].data["content"], "Zentrova://x");
  // Filtered: same process without handle_self_ipc; then a message id with
  // no handler. Neither reaches the inbox; the third one does.
  EXPECT_TRUE(installer.Send(ipc::IpcPacket(10008, 40001, 10003, {{"n", 1}}, false), ipc::kLocal));
  EXPECT_TRUE(installer.Send(Foreign(10008, 40001, 12345, {{"n", 2}}), ipc::kLocal));
  EXPECT_TRUE(installer.Send(ipc::IpcPacket(10008, 40001, 10003, {{"n", 3}}, true), ipc::kLocal));
  ASSERT_TRUE(inbox.WaitFor(2));
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(inbox.packets.size(), 2u);
  EXPECT_EQ(inbox.packets[1].data["n"], 3);
  // The store listens in the Local namespace (not elevated): a global send fails.
  EXPECT_FALSE(installer.Send(Foreign(10008, 40001, 10003, {}), ipc::kGlobal));
}

TEST_F(IpcTest, UnknownTargetsAndLivenessFailWithoutTouchingAChannel) {
  ipc::IpcContext installer({&kit_, nullptr, {}});
  installer.Start(10008);
  const int before = kit_.sends();
  EXPECT_FALSE(installer.Send(Foreign(10008, 10007, 1, {}), ipc::kAutomatic));
  EXPECT_FALSE(installer.Send(Foreign(10008, 55555, 1, {}), ipc::kLocal));
  // No inited mutex of the store in either namespace.
  EXPECT_FALSE(installer.Send(Foreign(10008, 40001, 10003, {}), ipc::kAutomatic));
  EXPECT_EQ(kit_.sends(), before);
  EXPECT_FALSE(installer.IsClientAlive(40001, true));
  EXPECT_TRUE(installer.IsClientAlive(20001, true));  // not a checked client
  {
    auto mutex = kit_.CreateInitedMutex("Global\\quillon_ipc_inited_ZntvAppstore");
    EXPECT_TRUE(installer.IsClientAlive(40001, true));
    EXPECT_FALSE(installer.IsClientAlive(40001, false));
  }
  EXPECT_FALSE(installer.IsClientAlive(40001, true));
}

TEST_F(IpcTest, QueriesAnsweredUnansweredAndDuringStop) {
  ipc::IpcContext sdk({&kit_, nullptr, 555});  // stands for another process
  sdk.Start(50001);
  std::atomic<int> asked{0};
  sdk.RegisterResponder(10011, [&](const json& data) {
    ++asked;
    return json{{"echo", data}};
  });
  ipc::IpcContext installer({&kit_, nullptr, {}});
  installer.Start(10011);

  const ipc::QueryResult answered = installer.Query(50001, 10011, {{"channel_id", 7}}, 5000, ipc::kLocal);
  EXPECT_EQ(answered.status, ipc::kQueryAnswered);
  EXPECT_EQ(answered.value, (json{{"echo", {{"channel_id", 7}}}}));

  // No responder for this id: times out no earlier than asked, within about a second after.
  const auto start = std::chrono::steady_clock::now();
  const ipc::QueryResult silent = installer.Query(50001, 10015, nullptr, 1500, ipc::kLocal);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(silent.status, ipc::kQueryTimedOut);
  EXPECT_GE(took, 1500ms);
  EXPECT_LE(took, 2700ms);

  // A target that is not there: send failed.
  EXPECT_EQ(installer.Query(70001, 10015, nullptr, 500, ipc::kLocal).status, ipc::kQuerySendFailed);

  // Stopping while a query waits.
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    installer.Stop();
  });
  EXPECT_EQ(installer.Query(50001, 10015, nullptr, 10000, ipc::kLocal).status, ipc::kQueryStopping);
  stopper.join();
  EXPECT_EQ(installer.Query(50001, 10011, nullptr, 500, ipc::kLocal).status, ipc::kQueryStopping);
  EXPECT_EQ(asked.load(), 1);
}

TEST_F(IpcTest, StopEndsTheLoopAndSendsFail) {
  ipc::IpcContext installer({&kit_, &registry_, {}});
  installer.Start(10008);
  const auto start = std::chrono::steady_clock::now();
  installer.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_FALSE(installer.Send(Foreign(10008, 20001, 80001, {}), ipc::kLocal));
  // The inited mutex is gone.
  EXPECT_FALSE(kit_.MutexExists("quillon_ipc_inited_ZntvInstaller"));
}

TEST_F(IpcTest, StatisticsAreAddedAcrossRuns) {
  for (int run = 0; run < 2; ++run) {
    ipc::IpcContext sdk({&kit_, nullptr, {}});
    sdk.Start(20001);
    ipc::IpcContext installer({&kit_, &registry_, {}});
    installer.Start(10008);
    EXPECT_TRUE(installer.Send(Foreign(10008, 20001, 80001, {{"p", run}}), ipc::kLocal));
    EXPECT_FALSE(installer.Send(Foreign(10008, 20001, 80001, std::string(70000, 'x')), ipc::kLocal));
    installer.Stop();
  }
  const auto stored = registry_.ReadString(base::Hive::kCurrentUser, base::ProductPaths::kProductKey,
                                           L"ipc_send_analysis", base::RegView::k64);
  ASSERT_TRUE(stored);
  EXPECT_EQ(base::WideToUtf8(*stored), R"([[{"from":10008,"msg_id":80001,"to":20001},{"success":2,"total":4}]])");
}

// A burst of queries with a responder that takes its time: at most
// kMaxResponders answers run at once, the rest are dropped, and the receive
// loop keeps handling ordinary messages meanwhile.
TEST_F(IpcTest, QueryFloodIsBoundedAndTheLoopKeepsGoing) {
  ipc::IpcContext sdk({&kit_, nullptr, 555});
  sdk.Start(50001);
  std::mutex lock;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> running{0}, most{0}, calls{0};
  sdk.RegisterResponder(10011, [&](const json&) {
    ++calls;
    const int now = ++running;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::unique_lock g(lock);
    cv.wait(g, [&] { return release; });
    --running;
    return json(nullptr);
  });
  Inbox inbox;
  sdk.RegisterHandler(50001, inbox.Handler());
  for (int i = 0; i < 12; ++i) {
    ipc::IpcPacket q(10011, 50001, ipc::kMsgQuery, {{"query_id", 10011}, {"data", i}}, false);
    q.response_channel = "nobody-" + std::to_string(i);
    ASSERT_TRUE(kit_.Send("ZntvPrxSdk", false, q.Serialize()));
  }
  ASSERT_TRUE(kit_.Send("ZntvPrxSdk", false, Foreign(10008, 50001, 50001, {{"after", true}}).Serialize()));
  EXPECT_TRUE(inbox.WaitFor(1));
  // The answer threads start on their own time: wait for them to be running.
  for (int i = 0; i < 200 && most.load() < ipc::kMaxResponders; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(most.load(), ipc::kMaxResponders);
  {
    std::lock_guard g(lock);
    release = true;
  }
  cv.notify_all();
  // 13 sends by the test, then one answer attempt per responder that ran
  // (to channels nobody listens on); wait for those before the kit goes.
  for (int i = 0; i < 200 && kit_.sends() < 13 + ipc::kMaxResponders; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(kit_.sends(), 13 + ipc::kMaxResponders);
  EXPECT_EQ(calls.load(), ipc::kMaxResponders);
  sdk.Stop();
}

TEST(Stats, StoredFormAndRunningMean) {
  ipc::IpcQualityMonitor m;
  m.CountReceive({1, 2, 3}, 100);
  m.CountReceive({1, 2, 3}, 200);
  m.CountReceive({1, 2, 3}, 0);
  EXPECT_EQ(m.receipts().at({1, 2, 3}), (ipc::StatValue{3, 100}));
  ipc::StatMap sum = ipc::DecodeStats(R"([[{"from":1,"to":2,"msg_id":3},{"total":5,"success":4}],)"
                                      R"(["odd"],[{"from":1},{"total":1,"success":1}]])");
  EXPECT_EQ(sum.size(), 1u);
  ipc::AddStats(sum, m.receipts());
  EXPECT_EQ(sum.at({1, 2, 3}), (ipc::StatValue{8, 104}));
  EXPECT_TRUE(ipc::DecodeStats("not json").empty());
  EXPECT_EQ(ipc::DecodeStats(ipc::EncodeStats(sum)), sum);
}

TEST(ChannelNames, ReplyChannelShape) {
  EXPECT_TRUE(ipc::IsUsableChannelName("ZentrovaInstaller.exe-0A1B2C3D-0000-4000-8000-000000000000"));
  EXPECT_FALSE(ipc::IsUsableChannelName(""));
  EXPECT_FALSE(ipc::IsUsableChannelName("a\\b"));
  EXPECT_FALSE(ipc::IsUsableChannelName(std::string(201, 'a')));
  EXPECT_FALSE(ipc::IsUsableChannelName("tab\there"));
}

}  // namespace
