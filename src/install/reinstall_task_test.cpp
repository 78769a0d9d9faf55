#include "install/reinstall_task.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include <filesystem>

namespace {

struct Front : install::IInstallNotify {
  std::vector<int> codes;
  bool NotifyState(const install::InstallState& s) override {
    codes.push_back(base::Number(s.code));
    return true;
  }
};

// The hooks capture this, so a rig must stay where it was built and not be copied. It also owns
// the front end, which the task takes only as a weak_ptr.
struct ReinstallRig {
  config::GlobalConfig config;
  std::shared_ptr<Front> front = std::make_shared<Front>();
  install::InstallEnv env;
  install::ReinstallEnv re;
  std::vector<std::string> steps;
  std::vector<nlohmann::json> sent;
  int copies_before_success = 0;
  int copies = 0;
  int sleeps = 0;
  int deleted_keys = 0;

  ReinstallRig() {
    env.working_dir = test_support::FreshTestDir("zv_re_");
    env.sleep = [this](std::chrono::milliseconds) { ++sleeps; };
    env.delete_product_keys = [this] { ++deleted_keys; };
    env.is_reinstall = [] { return true; };
    env.own_client_id = 10008;
    re.backup = L"C:\\appdata\\quillon.bak";
    re.library = L"C:\\app\\5.3.0.0\\store_ui_dll.dll";
    re.copy_replacing = [this](const std::wstring& from, const std::wstring& to) {
      EXPECT_EQ(from, re.backup);
      EXPECT_EQ(to, re.library);
      // Counts first and compares afterwards: with 2 set, calls 1 and 2 fail and call 3 succeeds.
      return ++copies > copies_before_success;
    };
    // Builds a hook that records its name and reports success, so steps shows the order of the
    // shell calls.
    auto step = [this](const char* name) {
      return [this, name] {
        steps.push_back(name);
        return true;
      };
    };
    re.create_desktop_link = step("desktop");
    re.create_start_menu_link = step("start menu");
    re.register_apk_association = step("apk");
    re.register_context_menu = step("context menu");
    re.register_product_shell = step("shell");
    re.send_global = [this](const ipc::IpcPacket& p) {
      EXPECT_EQ(p.to, 40001);
      EXPECT_EQ(p.msg_id, 10011);
      EXPECT_TRUE(p.handle_self_ipc.value_or(false));
      sent.push_back(p.data);
      return true;
    };
    re.query_netbar = [this] { steps.push_back("query 70001"); };
  }
  ~ReinstallRig() { std::filesystem::remove_all(env.working_dir); }
  std::int32_t Run() { return install::Reinstall(config, front, env, re).Execute(); }
};

TEST(Reinstall, RestoresTheLibraryRedoesTheShellStepsAndWakesTheStore) {
  ReinstallRig rig;
  rig.copies_before_success = 2;  // the library is briefly held
  rig.config.pullup_type = 1;
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.copies, 3);
  // Three tries have two pauses between them, none before the first.
  EXPECT_EQ(rig.sleeps, 2);
  EXPECT_EQ(rig.steps, (std::vector<std::string>{"desktop", "start menu", "apk", "context menu", "shell",
                                                 "query 70001"}));
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_EQ(rig.sent[0], (nlohmann::json{{"show_main_window", true}, {"show_tray", true}}));
  // There is no 6 as in a first installation, since no component is installed.
  EXPECT_EQ(rig.front->codes, (std::vector<int>{1, 5, 7, 8}));
}

TEST(Reinstall, OptionsFollowTheConfiguration) {
  ReinstallRig rig;
  rig.config.create_desktop_link = 0;
  rig.config.create_start_menu_link = 0;
  // Type 3 turns off both the tray and the window, but the message is still sent.
  rig.config.pullup_type = 3;
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.steps, (std::vector<std::string>{"apk", "context menu", "shell", "query 70001"}));
  EXPECT_EQ(rig.sent[0], (nlohmann::json{{"show_main_window", false}, {"show_tray", false}}));
}

// With 100 failures set, all ten tries are used up. The steps stay empty because the shell work
// starts only after a successful copy.
TEST(Reinstall, LibraryThatCannotBeRestoredFailsAndKeepsTheKeys) {
  ReinstallRig rig;
  rig.copies_before_success = 100;
  EXPECT_EQ(rig.Run(), 105);  // the failure recorded no code of its own
  EXPECT_EQ(rig.copies, 10);
  EXPECT_EQ(rig.sleeps, 9);
  EXPECT_TRUE(rig.steps.empty());
  EXPECT_EQ(rig.front->codes.back(), 100);
  // The rig's is_reinstall returns true; a failed first installation, where it returns false,
  // deletes them once.
  EXPECT_EQ(rig.deleted_keys, 0) << "a reinstall never deletes the product key";
}

}  // namespace
