// The install task's sequencing with the operating-system steps replaced:
// archives on disk, unpacking and setup programs played by the test.
#include "install/install_task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>

#include <fstream>
#include <optional>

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

// Everything one case steers and records: made fresh for each case, and for
// each row of a table (Fresh), so nothing a row changed reaches the next.
struct Harness {
  Harness() {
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
  ~Harness() { fs::remove_all(dir_); }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Size and MD5 are taken from the file just written, so the component cache check accepts the
  // archive and the download is skipped unless a test spoils one of them.
  void AddComponent(const std::string& name, int type) {
    const fs::path archive = fs::path(config_.component_dir) / (name + ".7z");
    std::ofstream(archive) << "archive of " << name;
    info_.version = "5.3.0.0";
    info_.components.push_back(
        {static_cast<std::uint64_t>(fs::file_size(archive)), type, name, "http://127.0.0.1:1/" + name,
         *base::Md5HexOfFile(archive), "5.3.0.0"});
  }
  // Records the call before deciding its result, so a hook that is told to fail still shows up in
  // hooks_.
  bool Hook(const std::string& name) {
    hooks_.push_back(name);
    return hooks_fail_ != name;
  }
  // Copies the environments as they are now, so a test has to finish arranging its hooks before
  // calling this.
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

class InstallTaskTest : public testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  // A new harness for the case, or for the next row of a table.
  void Fresh() { h_.emplace(); }
  std::optional<Harness> h_;
};

TEST_F(InstallTaskTest, FirstInstallRunsBothStagesInOrder) {
  h_->info_.exp_id = "exp-7";
  h_->config_.sdk_product = "prx";  // the install marks "avr" whoever started it
  auto task = h_->Task();
  EXPECT_EQ(task->Execute(), 0);
  EXPECT_EQ(task->state(), install::TaskState::kComplete);
  EXPECT_EQ(h_->front_->Codes(), (std::vector<int>{1, 5, 6, 6, 7, 8}));
  EXPECT_DOUBLE_EQ(*h_->front_->states[2].percent, 50.0);
  EXPECT_DOUBLE_EQ(*h_->front_->states[3].percent, 100.0);
  EXPECT_EQ(*h_->front_->states[3].count, 2u);
  EXPECT_EQ(*h_->front_->states[3].type, 2);
  const std::vector<std::string> statuses = {"INIT", "complete", "BeginInstall", "Installing", "Installing",
                                             "Installed"};
  EXPECT_EQ(h_->Statuses(true), statuses);
  EXPECT_EQ(h_->Statuses(false), statuses);
  EXPECT_EQ(h_->stored_, (std::vector<std::string>{"paused", "paused", "paused", "paused", "Installed"}));
  EXPECT_EQ(h_->unzipped_, (std::vector<std::string>{"store.7z", "engine.7z"}));
  EXPECT_EQ(h_->setups_, (std::vector<std::string>{
                         R"(store --install "1" --no-create-desktop-link "1" --no-create-start-menu-link "1" )",
                         R"(engine --install "1" --no-create-desktop-link "1" --no-create-start-menu-link "1" )"}));
  EXPECT_EQ(h_->hooks_, (std::vector<std::string>{"pre", "unfinished", "post", "shell", "auto-start", "oem:avr", "finished"}));
  EXPECT_EQ(h_->setups_at_mark_, 0u);  // marked before any setup program could make the product look installed
  EXPECT_EQ(h_->config_.quillon_main_version, "5.3.0.0");
  EXPECT_EQ(h_->config_.exp_id.Get(), "exp-7");  // what SetPostRegistry writes as ExperimentId
  EXPECT_EQ(task->total_size(), fs::file_size(fs::path(h_->config_.component_dir) / "store.7z") +
                                    fs::file_size(fs::path(h_->config_.component_dir) / "engine.7z"));
  EXPECT_TRUE(fs::exists(task->unzip_tool_path()));
  EXPECT_EQ(h_->deleted_keys_, 0);
  EXPECT_EQ(h_->packets_[0]["pkgname"], "com.game.one");
  EXPECT_EQ(h_->packets_[0]["notify_source"], 2);
}

TEST_F(InstallTaskTest, ATipToastAtTheStartOnlyWhenAskedFor) {
  std::vector<std::wstring> toasts;
  h_->env_.show_toast = [&](const std::wstring& title, const std::wstring& body) { toasts.push_back(title + L"|" + body); };
  EXPECT_EQ(h_->Task()->Execute(), 0);
  EXPECT_TRUE(toasts.empty());
  h_->config_.show_install_tips = true;
  EXPECT_EQ(h_->Task()->Execute(), 0);
  EXPECT_EQ(toasts, (std::vector<std::wstring>{L"CorvellZentrova开始下载|CorvellZentrova将为您在电脑上启动手机软件，请稍候"}));
}

TEST_F(InstallTaskTest, DownloadOnlyStopsAfterTheDownload) {
  h_->config_.install_action = base::InstallAction::kDownloadOnly;
  h_->config_.sdk_product = "prx";
  auto task = h_->Task();
  EXPECT_EQ(task->Execute(), 0);
  EXPECT_EQ(task->state(), install::TaskState::kComplete);
  EXPECT_TRUE(h_->hooks_.empty());
  EXPECT_TRUE(h_->setups_.empty());
  EXPECT_EQ(h_->packets_[0]["pkgname"], "com.zevadava.install.prx");
  EXPECT_EQ(h_->packets_[0]["source"], "prx");
}

TEST_F(InstallTaskTest, FailuresAndTheirCodes) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::int32_t exit_code;
    std::string message;
  };
  const Case cases[] = {
      {"setup exit 5", [this] { h_->setup_result_ = 5; }, 3, ""},
      {"archive never unpacks (no code of its own)", [this] { h_->unzip_fails_ = true; }, 105, ""},
      {"archive changed before it was unpacked", [this] { h_->unzip_other_md5_ = true; }, 7, ""},
      {"store client lacks its uninstaller", [this] { h_->no_uninstaller_ = true; }, 9, "Uninstall.exe"},
      {"library cannot be written", [this] { h_->env_.write_unzip_tool = [](const fs::path&) { return 5u; }; }, 8,
       "7za.dll"},
      {"pre registry", [this] { h_->hooks_fail_ = "pre"; }, 4, ""},
      {"post registry", [this] { h_->hooks_fail_ = "post"; }, 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    c.arrange();
    auto task = h_->Task();
    EXPECT_EQ(task->Execute(), c.exit_code);
    EXPECT_EQ(task->record().exit_code, c.exit_code);
    EXPECT_EQ(task->state(), install::TaskState::kFailed);
    EXPECT_EQ(h_->front_->Codes().back(), 100);
    EXPECT_EQ(h_->Statuses(true).back(), "InstallError");
    EXPECT_EQ(h_->deleted_keys_, 1);
    EXPECT_EQ(std::count(h_->hooks_.begin(), h_->hooks_.end(), "finished"), 0) << "a failed install keeps its mark";
    if (!c.message.empty()) {
      EXPECT_EQ(task->record().error_message[0], c.message);
    }
  }
}

// A release of which nothing is for this machine installs nothing: the run
// fails as an unusable answer instead of ending as a success.
TEST_F(InstallTaskTest, AReleaseWithNothingForThisMachineFails) {
  for (auto& c : h_->info_.components) c.type = 2;  // engines only, and this machine takes none
  h_->config_.engine_type = 0;
  auto task = h_->Task();
  EXPECT_EQ(task->Execute(), 6);
  EXPECT_EQ(task->state(), install::TaskState::kFailed);
  EXPECT_TRUE(h_->unzipped_.empty());
  EXPECT_TRUE(h_->setups_.empty());
}

// The service returns its result; the task records it in the run's record.
TEST_F(InstallTaskTest, TheServiceResultIsRecordedByTheTask) {
  h_->task_env_.request_update_info = [this] { return services::UpdateInfoResult{h_->info_, 1, {503, 0, 0, 0}}; };
  auto task = h_->Task();
  EXPECT_EQ(task->Execute(), 0);  // the fallback got the release: the install completes
  EXPECT_EQ(task->state(), install::TaskState::kComplete);
  EXPECT_EQ(task->record().exit_code, 1);  // and the primary transport's failure is kept
  EXPECT_EQ(task->record().detail_code[0], 503);

  Fresh();
  h_->task_env_.request_update_info = [] { return services::UpdateInfoResult{std::nullopt, 6, {}}; };
  auto failing = h_->Task();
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
  h_->env_.protect_folder = record;
  const auto unzip = h_->env_.unzip;
  h_->env_.unzip = [&](const fs::path& tool, const fs::path& archive, const std::string& md5, const fs::path& dest) {
    order.push_back("unzip " + archive.filename().string());
    return unzip(tool, archive, md5, dest);
  };
  auto task = h_->Task();
  EXPECT_EQ(task->Execute(), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"protect Component", "protect install", "protect data",
                                             "protect Component", "protect Component", "protect work",
                                             "unzip store.7z", "unzip engine.7z"}));

  // Downloads in the data root: the root is protected before its Component.
  Fresh();
  order.clear();
  h_->env_.protect_folder = record;
  h_->config_.component_dir = (fs::path(h_->config_.data_dir) / "Component").wstring();
  auto in_root = h_->Task();
  in_root->Execute();
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 2),
            (std::vector<std::string>{"protect data", "protect Component"}));

  // A data root a standard user made first is refused: nothing is
  // downloaded into it, the run ends.
  Fresh();
  h_->config_.component_dir = (fs::path(h_->config_.data_dir) / "Component").wstring();
  h_->env_.protect_folder = [](const fs::path& folder) {
    return folder.filename() == "data" ? std::uint32_t{5} : std::uint32_t{0};
  };
  auto user_root = h_->Task();
  EXPECT_NE(user_root->Execute(), 0);
  EXPECT_EQ(user_root->record().detail_code[0], 5);

  Fresh();
  h_->env_.protect_folder = [](const fs::path& folder) {
    return folder.filename() == "work" ? std::uint32_t{5} : std::uint32_t{0};  // access denied
  };
  h_->env_.unzip = [](const fs::path&, const fs::path&, const std::string&, const fs::path&) {
    ADD_FAILURE() << "nothing is unpacked next to a library that could not be protected";
    return install::UnzipResult{false, 1, "x", false, {}};
  };
  auto refused = h_->Task();
  EXPECT_EQ(refused->Execute(), 105);
  EXPECT_EQ(refused->record().detail_code[0], 5);
  EXPECT_EQ(refused->state(), install::TaskState::kFailed);
}

TEST_F(InstallTaskTest, UnpackingIsTriedThreeTimesAndMissingFilesWaitFiveSeconds) {
  auto checked = h_->Task();
  EXPECT_EQ(checked->Execute(), 0);
  const auto& installed = checked->components();  // the release's, as filtered for this machine
  ASSERT_EQ(h_->unzip_md5s_.size(), installed.size());
  for (std::size_t i = 0; i < installed.size(); ++i) EXPECT_EQ(h_->unzip_md5s_[i], installed[i].md5);
  Fresh();
  h_->unzip_other_md5_ = true;  // never retried, no setup program runs
  auto changed = h_->Task();
  EXPECT_EQ(changed->Execute(), 7);
  EXPECT_EQ(h_->unzipped_.size(), 1u);
  EXPECT_TRUE(h_->setups_.empty());
  EXPECT_EQ(changed->record().error_message[1], "0123456789ABCDEF0123456789ABCDEF");
  Fresh();
  h_->unzip_fails_ = true;
  auto task = h_->Task();
  EXPECT_EQ(task->Execute(), 105);
  EXPECT_EQ(h_->unzipped_.size(), 3u);
  EXPECT_EQ(task->record().current_component, "store");
  // On a full disk the unpack is not tried again.
  Fresh();
  h_->unzip_fails_ = true;
  h_->env_.free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(4096); };
  auto full = h_->Task();
  EXPECT_EQ(full->Execute(), 105);
  EXPECT_EQ(h_->unzipped_.size(), 1u);
  Fresh();
  h_->unzip_fails_ = true;
  h_->env_.free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(1u << 30); };
  EXPECT_EQ(h_->Task()->Execute(), 105);
  EXPECT_EQ(h_->unzipped_.size(), 3u) << "room enough: the attempts as before";
  Fresh();
  h_->no_uninstaller_ = true;
  auto missing = h_->Task();
  missing->Execute();
  EXPECT_EQ(h_->slept_, std::vector<std::chrono::milliseconds>(5, std::chrono::seconds(1)));
  EXPECT_EQ(missing->record().detail_code[0], 0);
}

TEST_F(InstallTaskTest, InstallOnlyNeedsTheCachedReleaseOfItsChannel) {
  h_->config_.install_action = base::InstallAction::kInstallOnly;
  {
    auto task = h_->Task();
    EXPECT_EQ(task->Execute(), 105);  // no SDK product: nothing to install from
    EXPECT_EQ(task->state(), install::TaskState::kFailed);
    EXPECT_TRUE(h_->setups_.empty());
  }
  Fresh();
  h_->config_.install_action = base::InstallAction::kInstallOnly;
  h_->config_.sdk_product = "prx";
  h_->config_.channel_id = 3101;
  oem::OemTable cache(h_->dir_ / "db", "test-key");
  ASSERT_TRUE(cache.PutUpdateInfo(3101, h_->info_));
  h_->task_env_.cache = &cache;
  h_->task_env_.request_update_info = [] {
    ADD_FAILURE() << "an install-only run never asks the service";
    return services::UpdateInfoResult{};
  };
  auto task = h_->Task();
  EXPECT_EQ(task->Execute(), 0);
  EXPECT_EQ(task->state(), install::TaskState::kComplete);
  EXPECT_TRUE(task->used_cached_info());
  EXPECT_EQ(h_->setups_.size(), 2u);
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
    Fresh();
    int queries = 0;
    h_->task_env_.query_sdk = [&] { ++queries; };
    h_->config_.sdk_product = c.sdk_product;
    h_->config_.install_action = static_cast<base::InstallAction>(c.action);
    EXPECT_EQ(h_->Task()->Execute(), 0);
    EXPECT_EQ(queries, c.queries);
  }
}

// Without an SDK product an install-only run has no release to install:
// a release another run cached for the channel is neither used nor spent.
TEST_F(InstallTaskTest, InstallOnlyWithoutAnSdkProductLeavesTheCacheAlone) {
  h_->config_.install_action = base::InstallAction::kInstallOnly;
  h_->config_.channel_id = 3101;
  oem::OemTable cache(h_->dir_ / "db", "test-key");
  ASSERT_TRUE(cache.PutUpdateInfo(3101, h_->info_));
  h_->task_env_.cache = &cache;
  auto task = h_->Task();
  EXPECT_EQ(task->Execute(), 105);
  EXPECT_FALSE(task->used_cached_info());
  EXPECT_TRUE(h_->setups_.empty());
  EXPECT_TRUE(h_->unzipped_.empty());
  EXPECT_TRUE(cache.GetUpdateInfo(3101));
}

// An install action the installer does not know runs no stage: nothing is
// fetched, written or run, and the task completes.
TEST_F(InstallTaskTest, AnUnknownInstallActionRunsNoStage) {
  for (const std::int32_t action : {3, -1, 2147483647}) {
    SCOPED_TRACE(action);
    Fresh();
    bool asked = false;
    h_->task_env_.request_update_info = [&] {
      asked = true;
      return services::UpdateInfoResult{h_->info_, 0, {}};
    };
    h_->config_.install_action = static_cast<base::InstallAction>(action);  // as the command line gives it
    auto task = h_->Task();
    EXPECT_EQ(task->Execute(), 0);
    EXPECT_EQ(task->state(), install::TaskState::kComplete);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(h_->hooks_.empty());
    EXPECT_TRUE(h_->unzipped_.empty());
    EXPECT_TRUE(h_->setups_.empty());
    EXPECT_EQ(h_->front_->Codes(), (std::vector<int>{1, 8}));
  }
}

TEST_F(InstallTaskTest, CancelledDownloadEndsAsCancelled) {
  h_->info_.components[0].md5 = "00000000000000000000000000000000";  // forces a download
  h_->task_env_.download.attempts = 1;
  auto task = h_->Task();
  task->Cancel();
  EXPECT_EQ(task->Execute(), 102);
  EXPECT_EQ(task->state(), install::TaskState::kCancelled);
  EXPECT_EQ(h_->Statuses(true).back(), "removed");
  EXPECT_EQ(h_->front_->Codes().back(), 101);
}

// With 1 the service option is left out altogether; with 0 it is inserted between the two link
// options. The trailing space is part of the expected string.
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
