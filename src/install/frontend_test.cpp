#include "install/silent_frontend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <map>
#include <thread>

#include "base/log.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A task whose Execute ends as the test says, or never (until cancelled,
// when `hang` is set, it ignores even that).
class FakeTask : public install::InstallImpl {
 public:
  FakeTask(config::GlobalConfig& c, std::weak_ptr<install::IInstallNotify> n, install::TaskState end_state, bool hang)
      : InstallImpl(c, std::move(n), {}), end_state_(end_state), hang_(hang) {}
  ~FakeTask() override {
    if (destroyed) *destroyed = true;
  }
  std::shared_ptr<std::atomic<bool>> destroyed;
  std::int32_t Execute() override {
    ++executions;
    NotifyStart();
    if (hang_) {
      while (!release_) std::this_thread::sleep_for(10ms);
      return 0;
    }
    while (end_state_ == install::TaskState::kNone && !cancelled_) std::this_thread::sleep_for(10ms);
    if (cancelled_) {
      NotifyCancel();
      return 102;
    }
    if (end_state_ == install::TaskState::kComplete) NotifyComplete(); else NotifyError();
    return 0;
  }
  void Cancel() override { cancelled_ = true; ++cancels; }
  void Pause() override { ++pauses; }
  void Resume() override { ++resumes; }
  std::atomic<int> cancels{0}, pauses{0}, resumes{0}, executions{0};
  std::atomic<bool> release_{false};

 private:
  install::TaskState end_state_;
  bool hang_;
  std::atomic<bool> cancelled_{false};
};

struct Rig {
  config::GlobalConfig config;
  std::vector<std::string> events;
  int launches = 0, failures = 0, desktop = 0, start_menu = 0, finished = 0;
  std::shared_ptr<install::InstallSilent> front;
  // Not owned: the front-end holds the task. The pointer dangles once the front-end has been
  // released and no install thread keeps the task alive.
  FakeTask* task = nullptr;

  explicit Rig(install::TaskState end_state, bool hang = false, bool installed = false) {
    install::ResetStopOnceForTests();
    config.app_id = "com.game.one";
    install::FrontEndEnv env;
    env.launch_store = [this] { ++launches; };
    env.report_common_action = [this](const std::string& s) { events.push_back(s); };
    env.report_failure = [this](const config::RunRecord&) { ++failures; };
    env.is_product_installed = [installed] { return installed; };
    env.create_desktop_link = [this] { ++desktop; return true; };
    env.create_start_menu_link = [this] { ++start_menu; return true; };
    env.read_desktop_mark = [] { return std::uint64_t{0}; };
    env.install_finished = [this] { ++finished; };
    env.stop_wait = 300ms;
    front = std::make_shared<install::InstallSilent>(config, env);
    auto t = std::make_unique<FakeTask>(config, front, end_state, hang);
    task = t.get();
    front->SetTask(std::move(t));
  }
};

TEST(SilentFrontEnd, CompletionLaunchesTheStoreAndMakesShortcuts) {
  Rig rig(install::TaskState::kComplete);
  rig.front->Exec();
  EXPECT_EQ(rig.events, (std::vector<std::string>{"start", "complete"}));
  EXPECT_EQ(rig.launches, 1);
  EXPECT_EQ(rig.desktop, 1);
  EXPECT_EQ(rig.start_menu, 1);
  EXPECT_EQ(rig.finished, 1);  // the shortcuts were the last step: the install is finished
  EXPECT_EQ(rig.failures, 0);
}

TEST(SilentFrontEnd, InstalledProductIsHandedOverWithoutRunningTheTask) {
  const auto dir = test_support::FreshTestDir("zv_silent_installed_");
  base::LogStart(dir, "run");
  Rig rig(install::TaskState::kComplete, false, /*installed=*/true);
  rig.front->Exec();
  base::LogStop();
  EXPECT_NE(test_support::ReadFile(dir / "run.log")
                .find("the product is installed: nothing to install, handing over to the store"),
            std::string::npos);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(rig.task->executions, 0);
  EXPECT_EQ(rig.events, (std::vector<std::string>{"start", "complete"}));
  EXPECT_EQ(rig.launches, 1);
  // Its shortcuts are made again: a run cut short after its install task
  // completed but before its shortcut step left none.
  EXPECT_EQ(rig.desktop, 1);
  EXPECT_EQ(rig.start_menu, 1);
}

TEST(SilentFrontEnd, FailureReportsAndMakesNoShortcuts) {
  Rig rig(install::TaskState::kFailed);
  rig.front->Exec();
  EXPECT_EQ(rig.failures, 1);
  EXPECT_EQ(rig.launches, 0);
  EXPECT_EQ(rig.desktop + rig.start_menu, 0);
  EXPECT_EQ(rig.finished, 0);  // a failed install stays unfinished
}

TEST(SilentFrontEnd, PullUpTypeZeroDoesNotLaunch) {
  Rig rig(install::TaskState::kComplete);
  rig.config.pullup_type = 0;
  rig.front->Exec();
  EXPECT_EQ(rig.launches, 0);
}

TEST(SilentFrontEnd, StopRequestFromIpcEndsTheRun) {
  Rig rig(install::TaskState::kNone);  // runs until cancelled
  std::map<std::int32_t, std::function<bool(const json&)>> handlers;
  rig.front->InitIpc([&](std::int32_t id, std::function<bool(const json&)> h) { handlers[id] = std::move(h); },
                     [](std::int32_t, std::function<json(const json&)>) { ADD_FAILURE() << "no responder"; });
  ASSERT_EQ(handlers.size(), 2u);
  std::thread exec([&] { rig.front->Exec(); });
  std::this_thread::sleep_for(100ms);
  // Not for us: other app, or a source while the SDK product is empty.
  EXPECT_TRUE(handlers[50002](json{{"code", 2}, {"app_id", "com.other"}}));
  EXPECT_TRUE(handlers[50002](json{{"code", 2}, {"app_id", "com.game.one"}, {"source", "prx"}}));
  EXPECT_FALSE(handlers[50002](json{{"code", "2"}}));
  EXPECT_FALSE(handlers[50001](json{{"app_id", "x"}}));
  EXPECT_EQ(rig.task->cancels.load(), 0);
  EXPECT_TRUE(handlers[50002](json{{"code", 1}, {"app_id", "com.game.one"}}));
  EXPECT_TRUE(handlers[50002](json{{"code", 0}, {"app_id", "com.game.one"}}));
  EXPECT_EQ(rig.task->pauses.load(), 1);
  EXPECT_EQ(rig.task->resumes.load(), 1);
  EXPECT_TRUE(handlers[50002](json{{"code", 2}, {"app_id", "com.game.one"}}));
  exec.join();
  EXPECT_EQ(rig.task->state(), install::TaskState::kCancelled);
  EXPECT_EQ(rig.task->cancels.load(), 1) << "Stop runs once";
  EXPECT_EQ(rig.failures, 1);
}

TEST(SilentFrontEnd, TaskThatNeverEndsIsLeftBehindWithExitCode103) {
  Rig rig(install::TaskState::kNone, /*hang=*/true);
  std::thread exec([&] { rig.front->Exec(); });
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  rig.front->Stop();
  exec.join();  // Stop woke Exec although no final state came
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(rig.task->record().exit_code, 103);
  EXPECT_EQ(rig.failures, 1);
  rig.task->release_ = true;  // let the detached thread end before the task goes
  std::this_thread::sleep_for(50ms);
}

// The entry releases the front-end after IPC has stopped, but an answer
// thread or a message already taken from the ring may still reach a handler:
// with the front-end gone it does nothing (AddressSanitizer would catch a use
// of the freed front-end).
TEST(FrontEndLifetime, MessageAfterTheFrontEndIsGoneDoesNothing) {
  Rig rig(install::TaskState::kNone);
  rig.config.install_action = base::InstallAction::kDownloadOnly;
  std::map<std::int32_t, std::function<bool(const json&)>> handlers;
  std::function<json(const json&)> responder;
  rig.front->InitIpc([&](std::int32_t id, std::function<bool(const json&)> h) { handlers[id] = std::move(h); },
                     [&](std::int32_t, std::function<json(const json&)> r) { responder = std::move(r); });
  rig.front.reset();
  EXPECT_FALSE(handlers[ipc::kMsgInstallCtrl](json{{"code", 2}, {"app_id", "com.game.one"}}));
  EXPECT_FALSE(handlers[ipc::kMsgAppEvent](json{{"app_id", "com.game.one"}}));
  EXPECT_EQ(responder(json{{"channel_id", 0}}), json(nullptr));
}

// A task left behind by Stop (103) keeps running on its detached thread after
// the front-end that owned it is released, and goes when that thread ends.
TEST(FrontEndLifetime, DetachedInstallThreadKeepsItsTask) {
  Rig rig(install::TaskState::kNone, /*hang=*/true);
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  rig.task->destroyed = destroyed;
  std::thread exec([&] { rig.front->Exec(); });
  std::this_thread::sleep_for(100ms);
  rig.front->Stop();
  exec.join();
  ASSERT_EQ(rig.task->record().exit_code, 103);
  rig.front.reset();
  EXPECT_FALSE(destroyed->load()) << "the running thread's task went with the front-end";
  rig.task->release_ = true;
  for (int i = 0; i < 200 && !destroyed->load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(destroyed->load()) << "the task outlived its thread";
}

TEST(SilentFrontEnd, DownloadOnlyAnswersTheChannelQuery) {
  Rig rig(install::TaskState::kNone);
  rig.config.install_action = base::InstallAction::kDownloadOnly;
  rig.config.channel_id = 3101;
  std::function<json(const json&)> responder;
  rig.front->InitIpc([](std::int32_t, std::function<bool(const json&)>) {},
                     [&](std::int32_t id, std::function<json(const json&)> r) {
                       EXPECT_EQ(id, 50001);
                       responder = std::move(r);
                     });
  ASSERT_TRUE(responder);
  std::thread exec([&] { rig.front->Exec(); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(responder(json{{"channel_id", 9999}}), json(nullptr));
  EXPECT_EQ(rig.task->cancels.load(), 0);
  EXPECT_EQ(responder(json{{"channel_id", 3101}}), json(nullptr));
  exec.join();
  EXPECT_EQ(rig.task->cancels.load(), 1);
}

}  // namespace
