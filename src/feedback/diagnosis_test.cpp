/*
 * Checks the portable part of the diagnosis package: its exact names and texts, the one-per-minute
 * throttle, and which files are collected under which tag. The text tests compare with literal
 * strings, so a changed separator or field order fails them. The collection tests build a fresh
 * folder tree, run CollectLogs into a staging folder and compare the sorted names found there.
 * Copying is a callback, so a test can copy plainly or refuse.
 */
#include "feedback/diagnosis.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>

namespace {

// The copy step as a test gives it (the Windows side's copies only files
// that are where their paths say).
feedback::CollectOptions PlainCopy() {
  feedback::CollectOptions options;
  options.copy = [](const std::filesystem::path& from, const std::filesystem::path& to) {
    // The error_code overload reports a failed copy as false instead of throwing out of
    // CollectLogs.
    std::error_code ec;
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec) && !ec;
  };
  return options;
}

namespace fs = std::filesystem;

TEST(Diagnosis, NamesAndTexts) {
  // The codes are signed: -1 keeps its minus sign after the separator and gives "d2--1", so the
  // text cannot be split on hyphens.
  EXPECT_EQ(feedback::FormatErrorCodes(7, {503, 0, -1, 12029}), "code-7-d0-503-d1-0-d2--1-d3-12029");
  // The tick value goes unchanged into all three names, while the date's slashes become folder
  // levels in the remote path only.
  const auto names = feedback::MakePackageNames(17341234567890123, "2026/12/14", "abcd1234", fs::path("/tmp/pt"));
  EXPECT_EQ(names.remote_path, "zentrova/diagnosis/2026/12/14/abcd1234/17341234567890123.7z");
  EXPECT_EQ(names.archive, fs::path("/tmp/pt/ZentrovaDiagnosis-17341234567890123.7z"));
  EXPECT_EQ(names.staging, fs::path("/tmp/pt/ZentrovaDiagnosis-17341234567890123"));
  EXPECT_EQ(feedback::ClipboardText("zentrova/diagnosis/x.7z", 3101, "code-0-d0-0-d1-0-d2-0-d3-0"),
            "Diagnosis Path: zentrova/diagnosis/x.7z\nChannel Id: 3101\ncode-0-d0-0-d1-0-d2-0-d3-0");
}

TEST(Diagnosis, NameRules) {
  struct Case {
    const char* name;
    bool collected;
  };
  // A prefix match accepts any extension (logcatd_1.txt), an extension must be at the very end
  // (not a.log.bak), and case counts (not x.LOG).
  for (const Case& c : {Case{"a.log", true}, Case{"a.xlog", true}, Case{"logcatd_1.txt", true},
                        Case{"tombstone_03", true}, Case{"context_menu.dat", true}, Case{"a.txt", false},
                        Case{"a.log.bak", false}, Case{"LOG", false}, Case{"x.LOG", false}}) {
    EXPECT_EQ(feedback::IsCollectedLogName(c.name), c.collected) << c.name;
  }
}

TEST(Diagnosis, OnePackagePerMinute) {
  feedback::PackageThrottle throttle;
  const std::int64_t s = 10'000'000;
  // Time 0 is a real start and must be remembered as one; taken for "none yet", it would let the
  // call at 10 s through.
  EXPECT_TRUE(throttle.TryStart(0));  // the first always starts
  EXPECT_FALSE(throttle.TryStart(10 * s));
  EXPECT_FALSE(throttle.TryStart(59 * s));
  // Refused calls do not restart the minute: the start at 0 s still counts, so 60 s passes. That
  // becomes the new start, and 61 s is only 1 s after it.
  EXPECT_TRUE(throttle.TryStart(60 * s));
  EXPECT_FALSE(throttle.TryStart(61 * s));
}

// Gives each test its own tree. Only staging is created; the source folders are just paths until
// Put makes them, and the version fields start empty.
class CollectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zv_diag_" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
    staging_ = root_ / "staging";
    fs::create_directories(staging_);
    folders_.install_dir = root_ / "install";
    folders_.data_root = root_ / "data";
    folders_.product_data = root_ / "pdata";
    folders_.product_temp = root_ / "ptemp";
    folders_.box_dir = root_ / "box";
    folders_.system_temp = root_ / "stemp";
  }
  void TearDown() override { fs::remove_all(root_); }
  void Put(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the file's size and time are
    // settled before a test changes the time or collects.
    std::ofstream(p) << text;
  }
  std::vector<std::string> Staged() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(staging_)) {
      // Copied unit by unit because u8string yields char8_t units from C++20 on, which do not
      // convert to std::string.
      const auto u = e.path().filename().u8string();
      out.emplace_back(u.begin(), u.end());
    }
    // Directory iteration has no fixed order, so the names are sorted to be comparable.
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path root_, staging_;
  feedback::DiagnosisFolders folders_;
};

TEST_F(CollectTest, EachSourceUnderItsTag) {
  const fs::path app = folders_.install_dir / "Application";
  Put(app / "5.3.0.0" / "logs" / "main.log");
  Put(app / "5.3.0.0" / "logs" / "deep" / "more.xlog");
  Put(app / "5.3.0.0" / "render" / "gl.log");
  Put(app / "5.3.0.0" / "render" / "notes.txt");        // not a log
  Put(app / "5.3.0.0" / "qln_engine.log");
  Put(app / "5.3.0.0" / "quillon_drv_1.log");
  Put(app / "5.3.0.0" / "other.log");                   // directly in the version folder: only qln*/quillon_drv*
  Put(app / "5.3.0" / "logs" / "three_parts.log");      // not a version folder
  Put(folders_.data_root / "Component" / "client" / "logs" / "setup.log");
  // The tag names the folder that holds "logs": client/logs gives [setup-client], client/sub/logs
  // gives [setup-sub].
  Put(folders_.data_root / "Component" / "client" / "sub" / "logs" / "nested.log");
  Put(folders_.data_root / "app" / "logcatd_0");
  Put(folders_.data_root / "app" / "logs" / "app.log");
  Put(folders_.box_dir / "2.1.0.0" / "logs" / "box.log");
  Put(folders_.install_dir / "Image" / "9.0.0.1" / "logs" / "image.log");
  Put(folders_.product_temp / "quillon_install.log");
  Put(folders_.product_temp / "CEF_QuillonStore.log");
  Put(folders_.product_temp / "unlisted.log");          // only the named temporary files
  Put(folders_.system_temp / "AndroidEmulator" / "r.log");
  Put(folders_.data_root / "lnpx_data" / "log" / "l.log");
  Put(folders_.system_temp / "gbus_cgsdk" / "c.log");
  Put(folders_.product_data / "context_menu" / "context_menu_state");
  folders_.box_version = "2.1.0.0";
  folders_.image_version = "9.0.0.1";
  Put(root_ / "extra.bin");

  // Extra files skip the name rule and get no tag, so extra.bin keeps its name; the missing one is
  // passed over.
  const auto written = feedback::CollectLogs(folders_, staging_, {root_ / "extra.bin", root_ / "missing"}, PlainCopy());
  EXPECT_EQ(Staged(), (std::vector<std::string>{
                          "[cloud_sdk]c.log", "[context_menu]context_menu_state", "[image]image.log", "[lnpx]l.log",
                          "[qln-5.3.0.0]gl.log", "[qln-5.3.0.0]qln_engine.log", "[qln-5.3.0.0]quillon_drv_1.log",
                          "[qln]app.log", "[qln_android]logcatd_0", "[quillon-5.3.0.0]main.log",
                          "[quillon-5.3.0.0]more.xlog", "[render]r.log", "[ruvi]box.log", "[setup-client]setup.log",
                          "[setup-sub]nested.log", "[temp-cef]CEF_QuillonStore.log", "[temp-install]quillon_install.log",
                          "extra.bin"}));
  // The order of the sources: component logs first, the extra file last.
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.front(), "[setup-client]setup.log");
  EXPECT_EQ(written.back(), "extra.bin");
}

#ifndef _WIN32
// A user plants links among the logs: to a folder of secrets, and a log
// named file that points at one. Neither is followed into the package.
TEST_F(CollectTest, LinksAreNeitherEnteredNorCopied) {
  // Both names satisfy the log name rule, so only the link checks can keep these files out.
  Put(root_ / "secrets" / "a.log", "secret");
  Put(root_ / "secrets" / "b.log", "secret");
  Put(folders_.data_root / "app" / "logs" / "real.log");
  fs::create_directory_symlink(root_ / "secrets", folders_.data_root / "app" / "logs" / "linked");
  fs::create_symlink(root_ / "secrets" / "a.log", folders_.data_root / "app" / "logs" / "pointer.log");
  fs::create_directories(folders_.product_temp);
  // The link bears a name that is collected from this folder when it is a regular file, as the tag
  // test shows.
  fs::create_symlink(root_ / "secrets" / "b.log", folders_.product_temp / "quillon_install.log");
  fs::create_directories(folders_.data_root / "Component");
  fs::create_directory_symlink(root_ / "secrets", folders_.data_root / "Component" / "logs_elsewhere");
  feedback::CollectLogs(folders_, staging_, {}, PlainCopy());
  EXPECT_EQ(Staged(), (std::vector<std::string>{"[qln]real.log"}));
}
#endif

// Past the cap the newest files are kept, a file too large for what is left
// gives way to smaller older ones, and the summary says what was left out.
TEST_F(CollectTest, TheCapKeepsTheNewest) {
  const fs::path logs = folders_.data_root / "app" / "logs";
  Put(logs / "old.log", std::string(40, 'o'));
  Put(logs / "big.log", std::string(70, 'b'));
  Put(logs / "new.log", std::string(50, 'n'));
  const auto now = fs::file_time_type::clock::now();
  // Times are set explicitly because files written in quick succession could share one, leaving
  // "newest" undecided.
  fs::last_write_time(logs / "old.log", now - std::chrono::hours(3));
  fs::last_write_time(logs / "big.log", now - std::chrono::hours(2));
  fs::last_write_time(logs / "new.log", now - std::chrono::hours(1));
  feedback::CollectSummary summary;
  feedback::CollectOptions options = PlainCopy();
  // Newest first: new.log takes 50 of 100, big.log (70) does not fit in the remaining 50, old.log
  // (40) does, which makes 90 bytes.
  options.cap_bytes = 100;
  options.summary = &summary;
  feedback::CollectLogs(folders_, staging_, {}, options);
  EXPECT_EQ(Staged(), (std::vector<std::string>{"[qln]new.log", "[qln]old.log"}));
  EXPECT_EQ(summary.files, 2u);
  EXPECT_EQ(summary.bytes, 90u);
  EXPECT_EQ(summary.left_out, 1u);
  EXPECT_EQ(feedback::CollectSummaryLine(summary),
            "Collected: 2 files, 90 bytes (cap 100 bytes); 1 files, 70 bytes, left out over the cap (the newest kept)");
  // A copy the Windows side refuses is counted, not listed.
  TearDown();
  // Starts again with a new root and an empty staging folder, so the first half's files cannot be
  // counted.
  SetUp();
  Put(folders_.data_root / "app" / "logs" / "x.log");
  // This also restores the default cap, 128 * 1048576 = 134217728 bytes. The summary still holds
  // the first run's counts, so the line expected below shows that they are replaced, not added to.
  options = {};
  options.summary = &summary;
  options.copy = [](const fs::path&, const fs::path&) { return false; };
  EXPECT_TRUE(feedback::CollectLogs(folders_, staging_, {}, options).empty());
  EXPECT_EQ(feedback::CollectSummaryLine(summary), "Collected: 0 files, 0 bytes (cap 134217728 bytes); 1 files not copied");
}

TEST_F(CollectTest, NothingThereStillWorks) {
  EXPECT_TRUE(feedback::CollectLogs(folders_, staging_, {}, PlainCopy()).empty());
  EXPECT_TRUE(Staged().empty());
}

TEST(Diagnosis, LogTextInItsOrder) {
  feedback::DiagnosisFacts f;
  f.cpu = "Oxide CPU";
  f.windows_version = "Windows 10 (19045)";
  // The repeated GPU is written once and the order becomes a-gpu, b-gpu; env_description below
  // keeps the order given.
  f.gpus = {"b-gpu", "a-gpu", "b-gpu"};
  f.main_version = "5.3.0.0";
  f.quillon_version = "5.3.0.0";
  f.guid = "g";
  f.channel_id = 3101;
  f.env_description = {{"操作系统", "Windows 10"}, {"内存", "8GB"}};
  f.processes = {{"Zentrova.exe", 0, 0}};
  f.system_cpu_usage = 12;
  EXPECT_EQ(feedback::DiagnosisLogText(f),
            "CPU: Oxide CPU\nwindows version: Windows 10 (19045)\nGPU: \na-gpu\nb-gpu\nMainVersion: 5.3.0.0\n"
            "QuillonVersion: 5.3.0.0\nImageVersion: \nRuviVersion: \nGUID: g\nChannelId: 3101\nenv detect desc: \n"
            "操作系统: Windows 10\n内存: 8GB\nZentrova.exe cpu:0 private memory:0\nsystem cpu usage:12\n");
}

TEST(Diagnosis, SupportUrl) {
  feedback::SupportFacts f;
  // The nickname ends in the last four characters of this id, "cdef".
  f.device_id = "0123456789abcdef";
  f.cpu = "CPU";
  f.gpus = {"g2", "g1"};
  f.memory_gib = 7;
  f.windows_version = "10.0.19045";
  f.product_version = "5.3.0.0";
  f.application_version = "5.3.0.0";
  const feedback::SupportSite site{"https://s.example", "42", "https://s.example/a.png"};
  EXPECT_EQ(feedback::BuildSupportUrl(site, f, ""),
            "https://s.example/product/42?nickname=隐士cdef&avatar=\"https://s.example/a.png\"&openid=0123456789abcdef"
            "&clientInfo=CPU|g1;g2|7&clientVersion=5.3.0.0|5.3.0.0|Corvell&osVersion=windows|10.0.19045"
            "&customInfo=quillon-install|null|null|null|null|0");
  // A set installer version replaces the whole product|application|... group in clientVersion. The
  // custom text likewise takes the place of the first "null" in customInfo.
  f.installer_version = "1.0.0.0";
  const std::string url = feedback::BuildSupportUrl(site, f, "code-1-d0-0-d1-0-d2-0-d3-0");
  EXPECT_NE(url.find("&clientVersion=1.0.0.0&"), std::string::npos);
  EXPECT_NE(url.find("customInfo=quillon-install|code-1-d0-0-d1-0-d2-0-d3-0|null|null|null|0"), std::string::npos);
}

}  // namespace
