// The install task's sequencing with the operating-system steps replaced:
// archives on disk, unpacking and setup programs played by the test.
#include "install/install_task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>

#include <fstream>

#include "base/md5.h"
#include "base/text.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct FrontEnd : install::IInstallNotify {
  std::vector<install::InstallState> states;
  bool NotifyState(const install::InstallState& s) override {
    states.push_back(s);
    return true;
  }
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const auto& s : states) codes.push_back(base::Number(s.code));
    return codes;
  }
};

class InstallTaskTest : public testing::Test {
 protected:
  // Also called again by table tests: every member starts over.
  void SetUp() override {
    if (!dir_.empty()) fs::remove_all(dir_);
    config_ = config::GlobalConfig{};
    info_ = {};
    sent_.clear();
    packets_.clear();
    stored_.clear();
    unzipped_.clear();
    setups_.clear();
    hooks_.clear();
    slept_.clear();
    hooks_fail_.clear();
    setup_result_ = 0;
    unzip_fails_ = no_uninstaller_ = unzip_other_md5_ = false;
    unzip_md5s_.clear();
    deleted_keys_ = 0;
    env_ = {};
    task_env_ = {};
    dir_ = test_support::FreshTestDir("zv_task_");
    config_.component_dir = (dir_ / "Component").wstring();
    config_.data_dir = (dir_ / "data").wstring();
    config_.install_dir = (dir_ / "install").wstring();
    config_.app_id = "com.game.one";
    config_.engine_type = 1;
    config_.client_type = 0;
    fs::create_directories(config_.component_dir);
    AddComponent("store", 1);
    AddComponent("engine", 2);
    AddComponent("other", 9);  // dropped by the filter
    front_ = std::make_shared<FrontEnd>();
    env_.working_dir = dir_ / "work";
    env_.own_client_id = 10008;
    env_.ipc_send = [this](const ipc::IpcPacket& p, bool global) {
      sent_.push_back({p.data["status"].get<std::string>(), global});
      EXPECT_EQ(p.to, 20001);
      EXPECT_EQ(p.msg_id, 80001);
      packets_.push_back(p.data);
      return true;
    };
    env_.store_state = [this](const install::InstallerAppInstallState& s) { stored_.push_back(s.status); };
    env_.write_unzip_tool = [](const fs::path& p) {
      std::ofstream(p) << "library";
      return std::uint32_t{0};
    };
    env_.unzip = [this](const fs::path& tool, const fs::path& archive, const std::string& md5, const fs::path& dest) {
      EXPECT_EQ(tool.filename(), "7za.dll");
      unzipped_.push_back(archive.filename().string());
      unzip_md5s_.push_back(md5);
      if (unzip_fails_) return install::UnzipResult{false, 1, "data error", false, {}};
      if (unzip_other_md5_) return install::UnzipResult{false, 0, {}, true, "0123456789ABCDEF0123456789ABCDEF"};
      fs::create_directories(dest / "resources" / "icon");
      for (const char* f : {"Setup.exe", "ZentrovaLauncher.exe", "resources/icon/apk.ico", "Uninstall.exe"}) {
        if (std::string(f) == "Uninstall.exe" && no_uninstaller_) continue;
        std::ofstream(dest / f) << f;
      }
      return install::UnzipResult{true, 0, {}, false, {}};
    };
    env_.run_setup = [this](const fs::path& program, const std::wstring& parameters) {
      setups_.push_back(base::WideToUtf8(program.parent_path().filename().wstring()) + " " +
                        base::WideToUtf8(parameters));
      EXPECT_EQ(program.filename(), "Setup.exe");
      return setup_result_;
    };
    env_.delete_product_keys = [this] { ++deleted_keys_; };
    env_.is_reinstall = [] { return false; };
    env_.sleep = [this](std::chrono::milliseconds d) { slept_.push_back(d); };
    // The download's waits too (the installer's own wait ends on a stop; a
    // test's returns at once).
    task_env_.download.sleep = env_.sleep;
    env_.now_ticks = [] { return std::int64_t{0}; };
    task_env_.request_update_info = [this] { return services::UpdateInfoResult{info_, 0, {}}; };
    task_env_.set_pre_registry = [this] { return Hook("pre"); };
    task_env_.mark_install_unfinished = [this](bool unfinished) {
      Hook(unfinished ? "unfinished" : "finished");
      if (unfinished) setups_at_mark_ = setups_.size();
    };
    task_env_.set_post_registry = [this](const std::vector<int>& types) {
      EXPECT_EQ(types, (std::vector<int>{1, 2}));
      return Hook("post");
    };
    task_env_.register_product_shell = [this] { Hook("shell"); };
    task_env_.write_auto_start = [this] { Hook("auto-start"); };
    task_env_.mark_oem_counter = [this](const std::string& name) { Hook("oem:" + name); };
  }
  void TearDown() override { fs::remove_all(dir_); }

  void AddComponent(const std::string& name, int type) {
    const fs::path archive = fs::path(config_.component_dir) / (name + ".7z");
    std::ofstream(archive) << "archive of " << name;
    info_.version = "5.3.0.0";
    info_.components.push_back(
        {static_cast<std::uint64_t>(fs::file_size(archive)), type, name, "http://127.0.0.1:1/" + name,
         *base::Md5HexOfFile(archive), "5.3.0.0"});
  }
  bool Hook(const std::string& name) {
    hooks_.push_back(name);
    return hooks_fail_ != name;
  }
  std::unique_ptr<install::Install> Task() {
    return std::make_unique<install::Install>(config_, front_, env_, task_env_);
  }
  std::vector<std::string> Statuses(bool global) const {
    std::vector<std::string> out;
    for (const auto& [status, g] : sent_) {
      if (g == global) out.push_back(status);
    }
    return out;
  }

  fs::path dir_;
  config::GlobalConfig config_;
  data::ClientUpdateInfo info_;
  std::shared_ptr<FrontEnd> front_;
  install::InstallEnv env_;
  install::TaskEnv task_env_;
  std::vector<std::pair<std::string, bool>> sent_;
  std::vector<json> packets_;
  std::vector<std::string> stored_, unzipped_, setups_, hooks_;
  std::size_t setups_at_mark_ = 99;
  std::vector<std::chrono::milliseconds> slept_;
  std::string hooks_fail_;
  std::uint32_t setup_result_ = 0;
  bool unzip_fails_ = false;
  bool unzip_other_md5_ = false;  // the archive changed after its download was checked
  std::vector<std::string> unzip_md5s_;
  bool no_uninstaller_ = false;
  int deleted_keys_ = 0;
};

TEST_F(InstallTaskTest, FirstInstallRunsBothStagesInOrder) {
  info_.exp_id = "exp-7";
  config_.sdk_product = "prx";  // the install marks "avr" whoever started it
  auto task = Task();
  EXPECT_EQ(task->Execute(), 0);
  EXPECT_EQ(task->state(), install::TaskState::kComplete);
  EXPECT_EQ(front_->Codes(), (std::vector<int>{1, 5, 6, 6, 7, 8}));
  EXPECT_DOUBLE_EQ(*front_->states[2].percent, 50.0);
  EXPECT_DOUBLE_EQ(*front_->states[3].percent, 100.0);
  EXPECT_EQ(*front_->states[3].count, 2u);
  EXPECT_EQ(*front_->states[3].type, 2);
  const std::vector<std::string> statuses = {"INIT", "complete", "BeginInstall", "Installing", "Installing",
                                             "Installed"};
  EXPECT_EQ(Statuses(true), statuses);
  EXPECT_EQ(Statuses(false), statuses);
  EXPECT_EQ(stored_, (std::vector<std::string>{"paused", "paused", "paused", "paused", "Installed"}));
  EXPECT_EQ(unzipped_, (std::vector<std::string>{"store.7z", "engine.7z"}));
  EXPECT_EQ(setups_, (std::vector<std::string>{
                         R"(store --install "1" --no-create-desktop-link "1" --no-create-start-menu-link "1" )",
                         R"(engine --install "1" --no-create-desktop-link "1" --no-create-start-menu-link "1" )"}));
  EXPECT_EQ(hooks_, (std::vector<std::string>{"pre", "unfinished", "post", "shell", "auto-start", "oem:avr", "finished"}));
  EXPECT_EQ(setups_at_mark_, 0u);  // marked before any setup program could make the product look installed
  EXPECT_EQ(config_.quillon_main_version, "5.3.0.0");
  EXPECT_EQ(config_.exp_id.Get(), "exp-7");  // what SetPostRegistry writes as ExperimentId
  EXPECT_EQ(task->total_size(), fs::file_size(fs::path(config_.component_dir) / "store.7z") +
                                    fs::file_size(fs::path(config_.component_dir) / "engine.7z"));
  EXPECT_TRUE(fs::exists(task->unzip_tool_path()));
  EXPECT_EQ(deleted_keys_, 0);
  EXPECT_EQ(packets_[0]["pkgname"], "com.game.one");
  EXPECT_EQ(packets_[0]["notify_source"], 2);
}

TEST_F(InstallTaskTest, ATipToastAtTheStartOnlyWhenAskedFor) {
  std::vector<std::wstring> toasts;
  env_.show_toast = [&](const std::wstring& title, const std::wstring& body) { toasts.push_back(title + L"|" + body); };
  EXPECT_EQ(Task()->Execute(), 0);
  EXPECT_TRUE(toasts.empty());
  config_.show_install_tips = true;
  EXPECT_EQ(Task()->Execute(), 0);
  EXPECT_EQ(toasts, (std::vector<std::wstring>{L"CorvellZentrova开始下载|CorvellZentrova将为您在电脑上启动手机软件，请稍候"}));
}

TEST_F(InstallTaskTest, DownloadOnlyStopsAfterTheDownload) {
  config_.install_action = base::InstallAction::kDownloadOnly;
  config_.sdk_product = "prx";
  auto task = Task();
  EXPECT_EQ(task->Execute(), 0);
  EXPECT_EQ(task->state(), install::TaskState::kComplete);
  EXPECT_TRUE(hooks_.empty());
  EXPECT_TRUE(setups_.empty());
  EXPECT_EQ(packets_[0]["pkgname"], "com.zevadava.install.prx");
  EXPECT_EQ(packets_[0]["source"], "prx");
}

TEST_F(InstallTaskTest, FailuresAndTheirCodes) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::int32_t exit_code;
    std::string message;
  };
  const Case cases[] = {
      {"setup exit 5", [this] { setup_result_ = 5; }, 3, ""},
      {"archive never unpacks (no code of its own)", [this] { unzip_fails_ = true; }, 105, ""},
      {"archive changed before it was unpacked", [this] { unzip_other_md5_ = true; }, 7, ""},
      {"store client lacks its uninstaller", [this] { no_uninstaller_ = true; }, 9, "Uninstall.exe"},
      {"library cannot be written", [this] { env_.write_unzip_tool = [](const fs::path&) { return 5u; }; }, 8,
       "7za.dll"},
      {"pre registry", [this] { hooks_fail_ = "pre"; }, 4, ""},
      {"post registry", [this] { hooks_fail_ = "post"; }, 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.arrange();
    auto task = Task();
    EXPECT_EQ(task->Execute(), c.exit_code);
    EXPECT_EQ(task->record().exit_code, c.exit_code);
    EXPECT_EQ(task->state(), install::TaskState::kFailed);
    EXPECT_EQ(front_->Codes().back(), 100);
    EXPECT_EQ(Statuses(true).back(), "InstallError");
    EXPECT_EQ(deleted_keys_, 1);
    EXPECT_EQ(std::count(hooks_.begin(), hooks_.end(), "finished"), 0) << "a failed install keeps its mark";
    if (!c.message.empty()) {
      EXPECT_EQ(task->record().error_message[0], c.message);
    }
  }
}

// A release of which nothing is for this machine installs nothing: the run
// fails as an unusable answer instead of ending as a success.
TEST_F(InstallTaskTest, AReleaseWithNothingForThisMachineFails) {
  for (auto& c : info_.components) c.type = 2;  // engines only, and this machine takes none
  config_.engine_type = 0;
  auto task = Task();
  EXPECT_EQ(task->Execute(), 6);
  EXPECT_EQ(task->state(), install::TaskState::kFailed);
  EXPECT_TRUE(unzipped_.empty());
  EXPECT_TRUE(setups_.empty());
}

// The service returns its result; the task records it in the run's record.
TEST_F(InstallTaskTest, TheServiceResultIsRecordedByTheTask) {
  task_env_.request_update_info = [this] { return services::UpdateInfoResult{info_, 1, {503, 0, 0, 0}}; };
  auto task = Task();
  EXPECT_EQ(task->Execute(), 0);  // the fallback got the release: the install completes
  EXPECT_EQ(task->state(), install::TaskState::kComplete);
  EXPECT_EQ(task->record().exit_code, 1);  // and the primary transport's failure is kept
  EXPECT_EQ(task->record().detail_code[0], 503);

  SetUp();
  task_env_.request_update_info = [] { return services::UpdateInfoResult{std::nullopt, 6, {}}; };
  auto failing = Task();
  EXPECT_EQ(failing->Execute(), 6);
  EXPECT_EQ(failing->record().exit_code, 6);
}

// The folders whose contents run elevated are made administrators-only
// before anything is checked, written or run from them; a folder that cannot
// be protected ends the run before that.
TEST_F(InstallTaskTest, FoldersAreProtectedBeforeTheyAreUsed) {
  std::vector<std::string> order;
  const auto record = [&](const fs::path& folder) {
    order.push_back("protect " + folder.filename().string());
    fs::create_directories(folder);
    return std::uint32_t{0};
  };
  env_.protect_folder = record;
  const auto unzip = env_.unzip;
  env_.unzip = [&](const fs::path& tool, const fs::path& archive, const std::string& md5, const fs::path& dest) {
    order.push_back("unzip " + archive.filename().string());
    return unzip(tool, archive, md5, dest);
  };
  auto task = Task();
  EXPECT_EQ(task->Execute(), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"protect Component", "protect install", "protect data",
                                             "protect Component", "protect Component", "protect work",
                                             "unzip store.7z", "unzip engine.7z"}));

  // Downloads in the data root: the root is protected before its Component.
  SetUp();
  order.clear();
  env_.protect_folder = record;
  config_.component_dir = (fs::path(config_.data_dir) / "Component").wstring();
  auto in_root = Task();
  in_root->Execute();
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 2),
            (std::vector<std::string>{"protect data", "protect Component"}));

  // A data root a standard user made first is refused: nothing is
  // downloaded into it, the run ends.
  SetUp();
  config_.component_dir = (fs::path(config_.data_dir) / "Component").wstring();
  env_.protect_folder = [](const fs::path& folder) {
    return folder.filename() == "data" ? std::uint32_t{5} : std::uint32_t{0};
  };
  auto user_root = Task();
  EXPECT_NE(user_root->Execute(), 0);
  EXPECT_EQ(user_root->record().detail_code[0], 5);

  SetUp();
  env_.protect_folder = [](const fs::path& folder) {
    return folder.filename() == "work" ? std::uint32_t{5} : std::uint32_t{0};  // access denied
  };
  env_.unzip = [](const fs::path&, const fs::path&, const std::string&, const fs::path&) {
    ADD_FAILURE() << "nothing is unpacked next to a library that could not be protected";
    return install::UnzipResult{false, 1, "x", false, {}};
  };
  auto refused = Task();
  EXPECT_EQ(refused->Execute(), 105);
  EXPECT_EQ(refused->record().detail_code[0], 5);
  EXPECT_EQ(refused->state(), install::TaskState::kFailed);
}

TEST_F(InstallTaskTest, UnpackingIsTriedThreeTimesAndMissingFilesWaitFiveSeconds) {
  auto checked = Task();
  EXPECT_EQ(checked->Execute(), 0);
  const auto& installed = checked->components();  // the release's, as filtered for this machine
  ASSERT_EQ(unzip_md5s_.size(), installed.size());
  for (std::size_t i = 0; i < installed.size(); ++i) EXPECT_EQ(unzip_md5s_[i], installed[i].md5);
  SetUp();
  unzip_other_md5_ = true;  // never retried, no setup program runs
  auto changed = Task();
  EXPECT_EQ(changed->Execute(), 7);
  EXPECT_EQ(unzipped_.size(), 1u);
  EXPECT_TRUE(setups_.empty());
  EXPECT_EQ(changed->record().error_message[1], "0123456789ABCDEF0123456789ABCDEF");
  SetUp();
  unzip_fails_ = true;
  auto task = Task();
  EXPECT_EQ(task->Execute(), 105);
  EXPECT_EQ(unzipped_.size(), 3u);
  EXPECT_EQ(task->record().current_component, "store");
  // On a full disk the unpack is not tried again.
  SetUp();
  unzip_fails_ = true;
  env_.free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(4096); };
  auto full = Task();
  EXPECT_EQ(full->Execute(), 105);
  EXPECT_EQ(unzipped_.size(), 1u);
  SetUp();
  unzip_fails_ = true;
  env_.free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(1u << 30); };
  EXPECT_EQ(Task()->Execute(), 105);
  EXPECT_EQ(unzipped_.size(), 3u) << "room enough: the attempts as before";
  SetUp();
  no_uninstaller_ = true;
  auto missing = Task();
  missing->Execute();
  EXPECT_EQ(slept_, std::vector<std::chrono::milliseconds>(5, std::chrono::seconds(1)));
  EXPECT_EQ(missing->record().detail_code[0], 0);
}

TEST_F(InstallTaskTest, InstallOnlyNeedsTheCachedReleaseOfItsChannel) {
  config_.install_action = base::InstallAction::kInstallOnly;
  {
    auto task = Task();
    EXPECT_EQ(task->Execute(), 105);  // no SDK product: nothing to install from
    EXPECT_EQ(task->state(), install::TaskState::kFailed);
    EXPECT_TRUE(setups_.empty());
  }
  SetUp();
  config_.install_action = base::InstallAction::kInstallOnly;
  config_.sdk_product = "prx";
  config_.channel_id = 3101;
  oem::OemTable cache(dir_ / "db", "test-key");
  ASSERT_TRUE(cache.PutUpdateInfo(3101, info_));
  task_env_.cache = &cache;
  task_env_.request_update_info = [] {
    ADD_FAILURE() << "an install-only run never asks the service";
    return services::UpdateInfoResult{};
  };
  auto task = Task();
  EXPECT_EQ(task->Execute(), 0);
  EXPECT_EQ(task->state(), install::TaskState::kComplete);
  EXPECT_TRUE(task->used_cached_info());
  EXPECT_EQ(setups_.size(), 2u);
  EXPECT_FALSE(cache.GetUpdateInfo(3101)) << "the cache entry is used once";
}

// The SDK process is asked for the channel only when an SDK product started
// the installer and the run downloads and installs.
TEST_F(InstallTaskTest, TheSdkIsQueriedOnlyForAnSdkProduct) {
  const struct {
    const char* what;
    std::string sdk_product;
    std::int32_t action;
    int queries;
  } cases[] = {
      {"SDK product, download and install", "prx", 0, 1},
      {"no SDK product", "", 0, 0},
      {"SDK product, download only", "prx", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    int queries = 0;
    task_env_.query_sdk = [&] { ++queries; };
    config_.sdk_product = c.sdk_product;
    config_.install_action = static_cast<base::InstallAction>(c.action);
    EXPECT_EQ(Task()->Execute(), 0);
    EXPECT_EQ(queries, c.queries);
  }
}

// Without an SDK product an install-only run has no release to install:
// a release another run cached for the channel is neither used nor spent.
TEST_F(InstallTaskTest, InstallOnlyWithoutAnSdkProductLeavesTheCacheAlone) {
  config_.install_action = base::InstallAction::kInstallOnly;
  config_.channel_id = 3101;
  oem::OemTable cache(dir_ / "db", "test-key");
  ASSERT_TRUE(cache.PutUpdateInfo(3101, info_));
  task_env_.cache = &cache;
  auto task = Task();
  EXPECT_EQ(task->Execute(), 105);
  EXPECT_FALSE(task->used_cached_info());
  EXPECT_TRUE(setups_.empty());
  EXPECT_TRUE(unzipped_.empty());
  EXPECT_TRUE(cache.GetUpdateInfo(3101));
}

// An install action the installer does not know runs no stage: nothing is
// fetched, written or run, and the task completes.
TEST_F(InstallTaskTest, AnUnknownInstallActionRunsNoStage) {
  for (const std::int32_t action : {3, -1, 2147483647}) {
    SCOPED_TRACE(action);
    SetUp();
    bool asked = false;
    task_env_.request_update_info = [&] {
      asked = true;
      return services::UpdateInfoResult{info_, 0, {}};
    };
    config_.install_action = static_cast<base::InstallAction>(action);  // as the command line gives it
    auto task = Task();
    EXPECT_EQ(task->Execute(), 0);
    EXPECT_EQ(task->state(), install::TaskState::kComplete);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(hooks_.empty());
    EXPECT_TRUE(unzipped_.empty());
    EXPECT_TRUE(setups_.empty());
    EXPECT_EQ(front_->Codes(), (std::vector<int>{1, 8}));
  }
}

TEST_F(InstallTaskTest, CancelledDownloadEndsAsCancelled) {
  info_.components[0].md5 = "00000000000000000000000000000000";  // forces a download
  task_env_.download.attempts = 1;
  auto task = Task();
  task->Cancel();
  EXPECT_EQ(task->Execute(), 102);
  EXPECT_EQ(task->state(), install::TaskState::kCancelled);
  EXPECT_EQ(Statuses(true).back(), "removed");
  EXPECT_EQ(front_->Codes().back(), 101);
}

TEST(SetupParameters, AutoStartDecidesTheServiceOption) {
  EXPECT_EQ(install::SetupParameters(1), L"--install \"1\" --no-create-desktop-link \"1\" --no-create-start-menu-link \"1\" ");
  EXPECT_EQ(install::SetupParameters(0), L"--install \"1\" --no-create-desktop-link \"1\" --no-create-service \"\" "
                                         L"--no-create-start-menu-link \"1\" ");
}

TEST(AppInstallState, WireFormAndStoredStatus) {
  const auto s = install::MakeAppInstallState("active", 0.25f, "10", "40", base::InstallAction::kDownloadAndInstall, "", "com.x", "rid-1");
  EXPECT_EQ(s.ToJson().dump(),
            R"({"actualPkgname":"","completedLength":"10","downloadSpeed":"","engineProgress":false,"gameType":0,)"
            R"("installing_market":true,"notify_source":2,"percent":"0.250000","pkgname":"com.x",)"
            R"("recommend_id":"rid-1","source":"","status":"active","totalLength":"40"})");
  EXPECT_EQ(install::MakeAppInstallState("INIT", 0, "", "", base::InstallAction::kDownloadAndInstall, "", "", "").percent, "");
  EXPECT_EQ(install::StoredStatus("complete"), "paused");
  EXPECT_EQ(install::StoredStatus("LaunchError"), "Installed");
  EXPECT_FALSE(install::StoredStatus("INIT"));
  EXPECT_FALSE(install::StoredStatus("removed"));
}

}  // namespace
