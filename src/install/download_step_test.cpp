#include "install/download_step.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/md5.h"
#include "install/comp_info.h"
#include "install/install_task.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ComponentFilter, TypesByClientAndEngine) {
  auto types = [](std::int32_t client, std::int32_t engine) {
    std::vector<data::Component> list;
    // Types 0 and 5 belong to no rule and must always go; the second 1 shows that duplicates stay
    // and order is kept.
    for (int t : {1, 2, 3, 4, 0, 5, 1}) list.push_back({0, t, "c" + std::to_string(t), {}, {}, {}});
    install::FilterComponents(list, client, engine);
    std::vector<int> kept;
    for (const auto& c : list) kept.push_back(c.type);
    return kept;
  };
  EXPECT_EQ(types(1, 0), (std::vector<int>{1, 1}));
  EXPECT_EQ(types(1, 1), (std::vector<int>{1, 2, 3, 1}));
  EXPECT_EQ(types(4, 0), (std::vector<int>{1, 4, 1}));
  EXPECT_EQ(types(0, 2), (std::vector<int>{1, 4, 1}));
  EXPECT_EQ(types(4, 1), (std::vector<int>{1, 2, 3, 4, 1}));
}

// Thirty silent reports in a row pause and resume the job; the fourth time
// the attempt restarts. The offset creeps one percent per five silent reports.
TEST(StallStrategy, PauseResumeThreeTimesThenRestart) {
  install::StallCounters c;
  std::atomic<double> offset{0.0};
  std::vector<int> resumes;
  int restarts = 0;
  const install::StallActions actions{[&] { ++restarts; }, [&](std::int32_t n) { resumes.push_back(n); }};
  EXPECT_FALSE(install::SpeedBasedRetryStrategy(c, 5000, offset, actions));
  // The first silent report only clears the last speed.
  EXPECT_FALSE(install::SpeedBasedRetryStrategy(c, 0, offset, actions));
  // The report before still saw last_speed 5000, so it was not counted as a stall.
  EXPECT_EQ(c.stalls, 0);
  int reports = 0;
  bool restarted = false;
  while (!restarted && reports < 1000) {
    restarted = install::SpeedBasedRetryStrategy(c, 0, offset, actions);
    ++reports;
  }
  EXPECT_TRUE(restarted);
  // Each round takes 31 reports, as the count must exceed 30. Rounds one to three pause and
  // resume; the fourth brings resumes to 4 and restarts, 124 reports in all.
  EXPECT_EQ(reports, 4 * 31);
  EXPECT_EQ(resumes, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(restarts, 1);
  // The offset rises at 5, 10, 15, 20, 25 and 30 in each round, so four rounds make 24.
  EXPECT_DOUBLE_EQ(offset.load(), 4 * 6.0);
  EXPECT_EQ(c.stalls, 0);
  EXPECT_EQ(c.resumes, 0);
  // Data again: everything starts over.
  for (int i = 0; i < 20; ++i) install::SpeedBasedRetryStrategy(c, 0, offset, actions);
  EXPECT_FALSE(install::SpeedBasedRetryStrategy(c, 1, offset, actions));
  EXPECT_EQ(c.stalls, 0);
}

TEST(ProgressThrottle, AtMostEveryHalfSecondFirstCallDropped) {
  std::int64_t now = 1000;
  install::ProgressThrottle throttle([&] { return now; });
  // Each advance is added to the clock before the call. The first call sets the start; 4999999
  // ticks later is one too few, and 1 more makes exactly 5000000, which passes. The refused
  // 1000000 does not restart the interval, so 4000000 more is enough.
  const struct {
    std::int64_t advance;
    bool passes;
  } steps[] = {{0, false}, {4999999, false}, {1, true}, {1000000, false}, {4000000, true}, {5000000, true}};
  for (const auto& s : steps) {
    now += s.advance;
    EXPECT_EQ(throttle.Pass(), s.passes) << now;
  }
}

// Wires a real downloader to hooks that record what they are given. ComponentDownload copies
// hooks_ when constructed, so a test has to change the hooks before it creates the step. The
// control, the stall counters and the run record are shared with the step, so tests can steer it
// and read its outcome.
class DownloadStepTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::FreshTestDir("zv_dl_");
    config_.component_dir = dir_.wstring();
    hooks_.downloader = &varlo_;
    hooks_.control = &control_;
    hooks_.stalls = &stalls_;
    hooks_.sleep = [this](std::chrono::milliseconds d) { slept_.push_back(d); };
    hooks_.on_progress = [this](double percent, std::uint64_t, data::ComponentType type) {
      // Progress arrives on the downloader's threads while the test thread may be reading the
      // list.
      std::lock_guard g(lock_);
      progress_.emplace_back(type, percent);
    };
    hooks_.all_done_notice = [this] { ++all_done_; };
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(test_support::ServerPorts()["http"].get<int>()) + path;
  }
  static std::string ServedMd5(const std::string& name) {
    // The fallback "?" matches no digest, so a missing server file shows up as a failed
    // comparison.
    return base::Md5HexOfFile(fs::path(test_support::HostPath(ZV_SERVER_STATE "/release/" + name))).value_or("?");
  }
  static data::Component Served(const std::string& name, int type, std::uint64_t size) {
    return {size, type, name, Url("/files/" + name + ".7z"), ServedMd5(name + ".7z"), "5.3.0.0"};
  }

  config::GlobalConfig config_;
  config::RunRecord record_;
  varlo::Varlo varlo_;
  install::RunControl control_;
  install::StallCounters stalls_;
  install::DownloadHooks hooks_;
  fs::path dir_;
  std::mutex lock_;
  std::vector<std::pair<int, double>> progress_;
  std::vector<std::chrono::milliseconds> slept_;
  int all_done_ = 0;
};

TEST_F(DownloadStepTest, CacheCheckKeepsGoodArchivesAndDeletesBadOnes) {
  // An empty list has nothing missing and counts as complete.
  EXPECT_TRUE(install::CheckComponentCache({}, dir_.wstring()));
  const std::vector<data::Component> list = {Served("engine", 2, 300000), Served("store", 1, 70000)};
  EXPECT_FALSE(install::CheckComponentCache(list, dir_.wstring()));
  fs::copy_file(test_support::HostPath(ZV_SERVER_STATE "/release/engine.7z"), dir_ / "engine.7z");
  // Present but with other content, so it has to be deleted, while the good engine archive beside
  // it stays.
  std::ofstream(dir_ / "store.7z") << "not the archive";
  EXPECT_FALSE(install::CheckComponentCache(list, dir_.wstring()));
  EXPECT_TRUE(fs::exists(dir_ / "engine.7z"));
  EXPECT_FALSE(fs::exists(dir_ / "store.7z"));
  fs::copy_file(test_support::HostPath(ZV_SERVER_STATE "/release/store.7z"), dir_ / "store.7z");
  EXPECT_TRUE(install::CheckComponentCache(list, dir_.wstring()));
  EXPECT_EQ(install::FileMd5(dir_ / "store.7z"), install::FileMd5(dir_ / "store.7z"));
  EXPECT_EQ(install::FileMd5(dir_ / "none"), "null");
  EXPECT_TRUE(install::SameMd5("abcDEF", "ABCdef"));
}

TEST_F(DownloadStepTest, DownloadsWhatIsMissingAndCountsWhatIsThere) {
  const std::vector<data::Component> list = {Served("engine", 2, 300000), Served("store", 1, 70000)};
  // Only the store archive is left to fetch.
  fs::copy_file(test_support::HostPath(ZV_SERVER_STATE "/release/engine.7z"), dir_ / "engine.7z");
  install::ComponentDownload step(config_, record_, hooks_);
  std::uint64_t finished = 0;
  ASSERT_TRUE(step.Download(list, finished));
  // The archive found on disk counts as well: 300000 + 70000.
  EXPECT_EQ(finished, 370000u);
  EXPECT_EQ(record_.exit_code, 0);
  EXPECT_TRUE(record_.current_component.empty());
  EXPECT_EQ(all_done_, 1);
  EXPECT_TRUE(install::SameMd5(install::FileMd5(dir_ / "store.7z"), list[1].md5));
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.front(), (std::pair<int, double>{2, 100.0}));  // the cached one, at once
  // No retry and no stall pause took place.
  EXPECT_TRUE(slept_.empty());
}

TEST_F(DownloadStepTest, WrongMd5EndsWithExitCode7) {
  data::Component c = Served("store", 1, 70000);
  c.md5 = "00000000000000000000000000000000";
  install::ComponentDownload step(config_, record_, hooks_);
  std::uint64_t finished = 0;
  EXPECT_FALSE(step.Download({c}, finished));
  EXPECT_EQ(record_.exit_code, 7);
  // 1 says the archive was on disk, so the transfer worked and only the comparison failed.
  EXPECT_EQ(record_.detail_code[0], 1);
  EXPECT_EQ(record_.error_message[0], c.url);
  EXPECT_TRUE(install::SameMd5(record_.error_message[1], ServedMd5("store.7z")));
  // The name is cleared only after a full success, so a failed run still tells which component it
  // was.
  EXPECT_EQ(record_.current_component, "store");
  EXPECT_TRUE(fs::exists(dir_ / "store.7z"));  // left for the next run's cache check
}

TEST_F(DownloadStepTest, DownloaderGivesUpThenTheFallbackDecides) {
  data::Component c = Served("store", 1, 70000);
  c.url = Url("/files/missing.7z");
  hooks_.attempts = 3;
  int fallbacks = 0;
  hooks_.fallback = [&](const std::string& url, const fs::path& path, std::function<void(double)> progress) {
    ++fallbacks;
    EXPECT_EQ(url, c.url);
    fs::copy_file(test_support::HostPath(ZV_SERVER_STATE "/release/store.7z"), path);
    progress(100.0);
    return net::HttpResponse{{}, {}, 200, 0};
  };
  hooks_.wait_for_file_landed = [](const std::vector<base::fs::path>& paths) { return fs::exists(paths[0]); };
  c.md5 = ServedMd5("store.7z");
  {
    install::ComponentDownload step(config_, record_, hooks_);
    std::uint64_t finished = 0;
    ASSERT_TRUE(step.Download({c}, finished));
    EXPECT_EQ(fallbacks, 1);
    EXPECT_EQ(record_.exit_code, 0);
    EXPECT_EQ(record_.detail_code[0], 0);
    EXPECT_EQ(slept_, (std::vector<std::chrono::milliseconds>{2000ms, 2000ms, 2000ms}));
  }
  fs::remove(dir_ / "store.7z");
  slept_.clear();
  hooks_.fallback = [](const std::string&, const fs::path&, std::function<void(double)>) {
    return net::HttpResponse{{}, {}, 404, 0};
  };
  install::ComponentDownload failing(config_, record_, hooks_);
  std::uint64_t finished = 0;
  EXPECT_FALSE(failing.Download({c}, finished));
  EXPECT_EQ(record_.exit_code, 2);
  EXPECT_EQ(record_.detail_code[0], varlo::FETCH_FILE_INFO_FAILED);
  EXPECT_EQ(record_.detail_code[1], 0);
  EXPECT_EQ(record_.detail_code[2], 404);
}

TEST_F(DownloadStepTest, CancelBeforeAndDuringTheDownload) {
  data::Component c = Served("engine", 2, 300000);
  c.url = Url("/files/engine.7z?rate=60000");
  // Stopped before the start, so DoDownload gives up before it touches the downloader.
  control_.Set(install::RunControl::kStopped);
  {
    install::ComponentDownload step(config_, record_, hooks_);
    std::uint64_t finished = 0;
    EXPECT_FALSE(step.Download({c}, finished));
    EXPECT_EQ(record_.exit_code, 102);
    EXPECT_FALSE(fs::exists(dir_ / "engine.7z"));
  }
  // Both halves share the record, so it is reset to make sure that the final 102 comes from the
  // second run.
  record_.exit_code = 0;
  control_.Set(install::RunControl::kRunning);
  std::thread canceller([&] {
    std::this_thread::sleep_for(800ms);
    // The control marks the task as stopped; the call to stop() is what ends the running transfer
    // with CANCELED.
    control_.Set(install::RunControl::kStopped);
    varlo_.stop();
  });
  install::ComponentDownload step(config_, record_, hooks_);
  std::uint64_t finished = 0;
  EXPECT_FALSE(step.Download({c}, finished));
  // The checks before this do not leave the test on failure, so the join is always reached;
  // destroying a joinable thread would end the process.
  canceller.join();
  EXPECT_EQ(record_.exit_code, 102);
  EXPECT_TRUE(slept_.empty()) << "a user cancel is not retried";
  std::lock_guard g(lock_);
  EXPECT_FALSE(progress_.empty()) << "progress flowed before the cancel";
}

// A cancel that comes while no attempt runs (in the wait between two, or
// while the attempts are held by a pause) ends the download as cancelled at
// once: no further attempt, no fallback.
TEST_F(DownloadStepTest, ACancelBetweenAttemptsIsNeverLost) {
  data::Component c = Served("store", 1, 70000);
  c.url = Url("/files/missing.7z");
  int fallbacks = 0;
  hooks_.fallback = [&](const std::string&, const fs::path&, std::function<void(double)>) {
    ++fallbacks;
    return net::HttpResponse{{}, {}, 200, 0};
  };
  struct Case {
    const char* name;
    bool pause_first;  // the user pauses in the wait, and stops while paused
  };
  for (const Case& k : {Case{"stop in the wait", false}, Case{"stop while paused", true}}) {
    SCOPED_TRACE(k.name);
    slept_.clear();
    record_ = {};
    control_.Set(install::RunControl::kRunning);
    std::thread stopper;
    hooks_.sleep = [&](std::chrono::milliseconds d) {
      slept_.push_back(d);
      if (!k.pause_first) {
        control_.Set(install::RunControl::kStopped);
        return;
      }
      control_.Set(install::RunControl::kPaused);
      stopper = std::thread([this] {
        std::this_thread::sleep_for(300ms);
        control_.Set(install::RunControl::kStopped);
      });
    };
    install::ComponentDownload step(config_, record_, hooks_);
    std::uint64_t finished = 0;
    EXPECT_FALSE(step.Download({c}, finished));
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(record_.exit_code, 102);
    EXPECT_EQ(slept_.size(), 1u) << "one attempt, then the cancel";
    EXPECT_EQ(fallbacks, 0);
  }
}

// The downloader verifies its peers against the CA file the installer was
// given, as every other request does: files from a server whose certificate
// another CA issued are never taken; the right CA lets them through.
TEST_F(DownloadStepTest, TheDownloaderTrustsTheInstallersCaFile) {
  data::Component c = Served("store", 1, 70000);
  c.url = "https://localhost:" + std::to_string(test_support::ServerPorts()["https"].get<int>()) + "/files/store.7z";
  hooks_.attempts = 2;
  hooks_.fallback = [](const std::string&, const fs::path&, std::function<void(double)>) {
    return net::HttpResponse{{}, {}, 0, 60};  // the plain transport refuses the peer too
  };
  hooks_.ca_file = test_support::HostPath(test_support::ServerPorts()["other_ca"].get<std::string>());
  {
    install::ComponentDownload step(config_, record_, hooks_);
    std::uint64_t finished = 0;
    EXPECT_FALSE(step.Download({c}, finished));
    EXPECT_EQ(record_.exit_code, 2);
    EXPECT_FALSE(fs::exists(dir_ / "store.7z"));
  }
  record_ = {};
  hooks_.ca_file = test_support::HostPath(test_support::ServerPorts()["ca"].get<std::string>());
  install::ComponentDownload step(config_, record_, hooks_);
  std::uint64_t finished = 0;
  EXPECT_TRUE(step.Download({c}, finished));
  EXPECT_EQ(record_.exit_code, 0);
  EXPECT_EQ(install::FileMd5(dir_ / "store.7z"), install::FileMd5(test_support::HostPath(ZV_SERVER_STATE "/release/store.7z")));
}

// A user who pauses and then cancels: the paused downloader is stopped too,
// so the run ends as cancelled instead of waiting on a job nobody resumes.
TEST_F(DownloadStepTest, ACancelWhileTheDownloadIsPausedStopsTheDownloader) {
  data::Component c = Served("engine", data::kComponentStoreClient, 300000);  // kept by any machine's filter
  c.url = Url("/files/engine.7z?rate=20000");
  config_.install_action = base::InstallAction::kDownloadOnly;
  install::InstallEnv env;
  install::TaskEnv task_env;
  task_env.request_update_info = [&] { return services::UpdateInfoResult{data::ClientUpdateInfo{"5.3.0.0", {}, {c}}, 0, {}}; };
  task_env.download.downloader = &varlo_;
  task_env.download.stalls = &stalls_;
  install::Install task(config_, {}, env, task_env);
  auto run = std::async(std::launch::async, [&] { return task.Execute(); });
  // The job is running once its file-information request is under way.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (varlo_.state() != varlo::DownloadState::kRunning && std::chrono::steady_clock::now() < deadline &&
         run.wait_for(10ms) == std::future_status::timeout) {
  }
  ASSERT_EQ(varlo_.state(), varlo::DownloadState::kRunning) << "the run ended first, with "
                                << (run.wait_for(0s) == std::future_status::ready ? run.get() : -1);
  task.Pause();
  EXPECT_EQ(varlo_.state(), varlo::DownloadState::kPaused);
  task.Cancel();
  EXPECT_EQ(varlo_.state(), varlo::DownloadState::kIdle) << "the paused job is stopped";
  if (run.wait_for(60s) != std::future_status::ready) {
    varlo_.stop();  // let the run end so the test can report instead of hanging
    FAIL() << "the cancelled run did not end";
  }
  EXPECT_EQ(run.get(), 102);
  EXPECT_EQ(task.state(), install::TaskState::kCancelled);
  EXPECT_FALSE(fs::exists(dir_ / "engine.7z"));
}

TEST(DiskSpace, BytesStillToFetchAndTheDriveNamed) {
  const fs::path dir = test_support::FreshTestDir("zv_space_");
  const std::vector<data::Component> components = {
      {1000, 1, "there", "", "", ""}, {2000, 2, "begun", "", "", ""}, {3000, 3, "missing", "", "", ""},
      {50, 3, "overgrown", "", "", ""}};
  std::ofstream(dir / "there.7z") << "x";
  std::ofstream(dir / "begun.7z.varlo") << std::string(1500, 'b');
  std::ofstream(dir / "overgrown.7z.varlo") << std::string(80, 'o');
  EXPECT_EQ(install::BytesStillToFetch(components, dir.wstring()), 500u + 3000u);
  EXPECT_EQ(install::BytesStillToFetch({}, dir.wstring()), 0u);
  fs::remove_all(dir);
  for (const auto& [path, drive] : std::vector<std::pair<std::wstring, std::wstring>>{
           {L"C:\\ZentrovaData\\Component", L"C:\\"},
           {L"d:\\x", L"d:\\"},
           {L"\\\\nas\\games\\Zentrova", L"\\\\nas\\games\\"},
           {L"\\\\nas\\games", L"\\\\nas\\games\\"},
           {L"/tmp/x", L"/tmp/x"}}) {
    EXPECT_EQ(install::DriveOf(path), drive);
  }
}

// A drive too small for what is still to fetch fails the download at once
// (exit 2), before any request; a drive that fills up during a download ends
// it after that attempt, without the wait, further attempts or the fallback.
TEST_F(DownloadStepTest, AFullDiskFailsAtOnceAndIsNeverRetried) {
  int fallbacks = 0;
  hooks_.fallback = [&](const std::string&, const fs::path&, std::function<void(double)>) {
    ++fallbacks;
    return net::HttpResponse{{}, {}, 200, 0};
  };
  data::Component c = Served("store", 1, 70000);
  hooks_.free_bytes = [] { return std::optional<std::uint64_t>(69999); };
  {
    install::ComponentDownload step(config_, record_, hooks_);
    std::uint64_t finished = 0;
    EXPECT_FALSE(step.Download({c}, finished));
    EXPECT_EQ(record_.exit_code, 2);
    EXPECT_EQ(varlo_.state(), varlo::DownloadState::kIdle);
    EXPECT_FALSE(fs::exists(dir_ / "store.7z"));
    EXPECT_TRUE(slept_.empty());
  }
  // A begun download holds its part: only the rest is needed.
  record_ = {};
  std::ofstream(dir_ / "store.7z.varlo") << std::string(100, 'x');
  hooks_.free_bytes = [] { return std::optional<std::uint64_t>(69900); };
  {
    install::ComponentDownload step(config_, record_, hooks_);
    EXPECT_TRUE(step.EnoughSpaceFor({c}));
  }
  fs::remove(dir_ / "store.7z.varlo");

  record_ = {};
  c.url = Url("/files/missing.7z");
  int asked = 0;
  hooks_.free_bytes = [&] { return std::optional<std::uint64_t>(asked++ == 0 ? 1u << 30 : 4096); };
  install::ComponentDownload step(config_, record_, hooks_);
  std::uint64_t finished = 0;
  EXPECT_FALSE(step.Download({c}, finished));
  EXPECT_EQ(record_.exit_code, 2);
  EXPECT_TRUE(slept_.empty()) << "no wait for a disk to empty itself";
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(fallbacks, 0);
}

// The wait itself ends when the run is stopped, not when its time is up.
TEST(RunControl, AWaitEndsAtOnceWhenStopped) {
  install::RunControl control;
  EXPECT_TRUE(control.WaitUnlessStopped(1ms));
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    control.Set(install::RunControl::kStopped);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(control.WaitUnlessStopped(std::chrono::hours(1)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  stopper.join();
  EXPECT_FALSE(control.WaitUnlessStopped(std::chrono::hours(1)));
}

}  // namespace
