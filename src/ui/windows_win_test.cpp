// The installer's windows and boxes under Wine, many times over in one
// process: each goes whole (its shadow included), every icon and every
// notification copy the kit made is released, and a box whose layout lacks a
// control closes as its close button would.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/remove_tree.h"
#include "config/global_config.h"
#include "install/install_state.h"
#include "report/telemetry_reporter.h"
#include "support/make_zip.h"
#include "support/test_support.h"
#include "ui/install_window_win.h"
#include "ui/kit/skin_archive.h"
#include "ui/message_box_win.h"
#include "ui/sdk_window_win.h"

namespace ui {
namespace {

const std::filesystem::path& LogDir() {
  static const std::filesystem::path dir = [] {
    const auto d = std::filesystem::temp_directory_path() / "zv_ui_windows_test";
    base::RemoveTree(d);
    base::LogStart(d, "ui");
    return d;
  }();
  return dir;
}

void UseShippedSkin() { kit::SetSkin(kit::SkinArchive::Open(test_support::ReadFile(ZV_SKIN_ZIP_PATH))); }

// Counts the start card's end events (one per window that ends on it).
class CardEnds : public report::EventSink {
 public:
  void Send(const std::string& code, const report::EventParams& params) override {
    const auto is = [&](const char* key, const char* value) {
      const auto it = params.find(key);
      return it != params.end() && it->second == value;
    };
    if (code == "yq_imp_end" && is("card_id", "install_start_card") && is("element_id", "install_btn")) ++count;
  }
  std::atomic<int> count{0};
};

// The kit's windows still on this thread, shadows included.
std::vector<std::wstring> KitWindowsOnThisThread() {
  std::vector<std::wstring> found;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM out) {
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        const std::wstring cls = name;
        if (cls.starts_with(L"quillon_install") || cls == L"zv_kit_shadow") {
          reinterpret_cast<std::vector<std::wstring>*>(out)->push_back(cls);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// From another thread, as the install and IPC threads do: a stream of
// progress copies, a stop in the middle of it, then more copies (some reach
// a window about to go, some no window at all).
std::thread StopAmidNotifications(InstallUI& window) {
  return std::thread([&window] {
    while (!window.PostToWindow(WM_NULL)) Sleep(2);
    install::InstallState state;
    state.code = install::TaskState::kDownloading;
    state.percent = 10.0;
    for (int i = 0; i < 20; ++i) window.NotifyState(state);
    window.Stop();
    for (int i = 0; i < 40; ++i) window.NotifyState(state);
  });
}

// Closes the first window of `cls` once it is there, with `result`.
std::thread CloseWhenShown(const wchar_t* cls, int result) {
  return std::thread([cls, result] {
    HWND box = nullptr;
    while ((box = FindWindowW(cls, nullptr)) == nullptr) Sleep(2);
    PostMessageW(box, WM_CLOSE, static_cast<WPARAM>(result), 0);
  });
}

TEST(Windows, OpenedAndClosedFiftyTimesLeaveNothingBehind) {
  LogDir();
  UseShippedSkin();
  auto ends = std::make_shared<CardEnds>();
  report::SetEventSink(ends);
  const kit::KitCounts before = kit::Counts();
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    install::ResetStopOnceForTests();
    {
      config::GlobalConfig config;
      config.display_name = "Windows Test";
      auto window = std::make_shared<InstallWindow>(config, install::FrontEndEnv{}, WindowEnv{});
      std::thread helper = StopAmidNotifications(*window);
      window->Exec();
      helper.join();
      // A stop after the window has gone changes nothing.
      window->Stop();
    }
    install::ResetStopOnceForTests();
    {
      // The product is installed: the window ends on its complete card
      // without a message loop, and goes with its owner object.
      config::GlobalConfig config;
      install::FrontEndEnv env;
      env.is_product_installed = [] { return true; };
      auto window = std::make_shared<InstallWindow>(config, env, WindowEnv{});
      window->Exec();
    }
    install::ResetStopOnceForTests();
    {
      config::GlobalConfig config;
      auto window = std::make_shared<SdkWindow>(config, install::FrontEndEnv{}, WindowEnv{});
      std::thread helper = StopAmidNotifications(*window);
      window->Exec();
      helper.join();
    }
    BoxEnv env;
    env.window_title = L"Windows Test";
    std::thread closer = CloseWhenShown(L"quillon_install_messagebox", 2);
    EXPECT_EQ(TinyMessageBox::Show(nullptr, "quit_install_card", "install_start_card", "title", "text", env, "ok",
                                   "cancel"),
              2);
    closer.join();
    closer = CloseWhenShown(L"quillon_install_feedback_box", 8);
    EXPECT_EQ(FeedbackTipBox::Show(nullptr, "install_start_card", env), 8);
    closer.join();
  }
  EXPECT_EQ(KitWindowsOnThisThread(), std::vector<std::wstring>{});
  const kit::KitCounts after = kit::Counts();
  EXPECT_GT(after.icons_made - before.icons_made, 0);
  EXPECT_EQ(after.icons_made, after.icons_freed);
  EXPECT_GT(after.mail_made - before.mail_made, 0);
  EXPECT_EQ(after.mail_made, after.mail_freed);
  // The start card ended once per window; the late stops added nothing.
  EXPECT_EQ(ends->count.load(), 2 * kRounds);
  report::SetEventSink(nullptr);
  kit::SetSkin(nullptr);
}

// Boxes whose layout lacks a control they fill in: one log line, and the box
// closes with 8 instead of crashing.
TEST(Windows, ABoxWithAControlMissingClosesWithEight) {
  LogDir();
  auto shipped = kit::SkinArchive::Open(test_support::ReadFile(ZV_SKIN_ZIP_PATH));
  ASSERT_NE(shipped, nullptr);
  std::string message = *shipped->Read("quillo_install_messagebox.xml");
  std::string feedback = *shipped->Read("quillo_install_feedback_box.xml");
  const auto rename = [](std::string& xml, const std::string& name) {
    const std::string from = "name=\"" + name + "\"";
    const auto at = xml.find(from);
    ASSERT_NE(at, std::string::npos) << name;
    xml.replace(at, from.size(), "name=\"" + name + "_gone\"");
  };
  rename(message, "confirm_btn");
  rename(feedback, "diagnosis_option");
  kit::SetSkin(kit::SkinArchive::Open(test_support::MakeZip(
      {{"quillo_install_messagebox.xml", message}, {"quillo_install_feedback_box.xml", feedback}})));
  BoxEnv env;
  EXPECT_EQ(TinyMessageBox::Show(nullptr, "quit_install_card", "install_start_card", "t", "x", env, "ok", "no"), 8);
  EXPECT_EQ(FeedbackTipBox::Show(nullptr, "install_start_card", env), 8);
  EXPECT_EQ(KitWindowsOnThisThread(), std::vector<std::wstring>{});
  std::string log;
  for (int i = 0; i < 100; ++i) {
    log = test_support::ReadFile(LogDir() / "ui.log");
    if (log.find("the layout has no control diagnosis_option") != std::string::npos) break;
    Sleep(50);
  }
  EXPECT_NE(log.find("[ui] box quit_install_card: the layout has no control confirm_btn"), std::string::npos) << log;
  EXPECT_NE(log.find("[ui] box install_feedback_tip_card: the layout has no control diagnosis_option"),
            std::string::npos)
      << log;
  kit::SetSkin(nullptr);
}

}  // namespace
}  // namespace ui
