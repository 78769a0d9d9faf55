/*
 * Checks the report parser and the vendor classes on plain text, then the detector over an
 * in-memory registry with lambdas in place of the real programs. The fixture's members steer those
 * lambdas: a test sets files, clock, exit codes or report, builds a detector from Platform(), and
 * looks at Info, the registry and the list of runs. The adapter thread appends to that list too,
 * so a test that starts it calls StopDelayedTask, which joins it, before reading the list.
 */
#include "env/graphic_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "base/memory_registry_store.h"

namespace env {
namespace {

// A report in the layout Windows' dxdiag writes with /t (abridged): two
// adapters, then the sound section whose lines look like an adapter's.
const char* kTwoAdapterReport =
    "------------------\r\n"
    "System Information\r\n"
    "------------------\r\n"
    "      Time of this report: 3/4/2026, 10:12:01\r\n"
    "         Operating System: Windows 11 Pro 64-bit (10.0, Build 22631)\r\n"
    "           System Manufacturer: LENOVO\r\n"
    "---------------\r\n"
    "Display Devices\r\n"
    "---------------\r\n"
    "           Card name: Intel(R) UHD Graphics 630\r\n"
    "        Manufacturer: Intel Corporation\r\n"
    "           Chip type: Intel(R) UHD Graphics Family\r\n"
    "      Driver Version: 31.0.101.2111\r\n"
    "    Driver Date/Size: 7/26/2022 8:00:00 PM, 1234 bytes\r\n"
    "\r\n"
    "           Card name: NVIDIA GeForce GTX 1650\r\n"
    "        Manufacturer: NVIDIA\r\n"
    "      Driver Version: 31.0.15.3623\r\n"
    "    Driver Date/Size: 6/8/2023 8:00:00 PM, 861440 bytes\r\n"
    "-------------\r\n"
    "Sound Devices\r\n"
    "-------------\r\n"
    "         Description: Speakers (Realtek(R) Audio)\r\n"
    "           Card name: not an adapter\r\n"
    "      Driver Version: 6.0.9235.1\r\n"
    "    Driver Date/Size: 9/9/2021 8:00:00 PM, 1 bytes\r\n";

// The report holds traps on both sides of the display section: a "System Manufacturer" line before
// it, and a complete card-like block after "Sound Devices" that would make a third card.
TEST(Dxdiag, ParsesTheDisplaySectionOnly) {
  const auto cards = ParseDxdiagReport(kTwoAdapterReport);
  ASSERT_EQ(cards.size(), 2u);
  // Values keep the blank after the colon; the date is cut before its comma.
  EXPECT_EQ(cards[0], (DxdiagCard{" Intel(R) UHD Graphics 630", " Intel Corporation", " 31.0.101.2111",
                                  " 7/26/2022 8:00:00 PM"}));
  EXPECT_EQ(cards[1], (DxdiagCard{" NVIDIA GeForce GTX 1650", " NVIDIA", " 31.0.15.3623", " 6/8/2023 8:00:00 PM"}));
}

TEST(Dxdiag, EdgesOfTheLayout) {
  // Nothing before the section header counts; a card without a manufacturer
  // keeps the previous one's; lines of an unopened card are ignored; a card
  // never closed by its date line is not listed.
  const std::string report =
      "Card name: before the section\nDriver Date/Size: 1/1/2000, 1 bytes\n"
      "DISPLAY DEVICES\n"
      "Manufacturer: stray\n"
      "Card name: A\nManufacturer: Maker A\nDriver Version: 1\nDriver Date/Size: 1/1/2020\n"
      "Card name: B\nDriver Version: 2\nDriver Date/Size: 2/2/2020, 5 bytes\n"
      "Card name: C\nDriver Version: 3\n";
  const auto cards = ParseDxdiagReport(report);
  ASSERT_EQ(cards.size(), 2u);
  // This date line has no comma, so its value is kept whole.
  EXPECT_EQ(cards[0], (DxdiagCard{" A", " Maker A", " 1", " 1/1/2020"}));
  // "Maker A" comes from card A, because the parser reuses one card object for the whole report.
  EXPECT_EQ(cards[1], (DxdiagCard{" B", " Maker A", " 2", " 2/2/2020"}));
  // With no display section header, the card line is never looked at.
  EXPECT_TRUE(ParseDxdiagReport("System Information\nCard name: x\n").empty());
}

// The Intel row has "Intel" in both texts, while the Microsoft one has "Corporation", whose "ati"
// must not be taken for "ATI". The lower-case NVIDIA row and the upper-case Microsoft row show
// which words depend on case.
TEST(GpuVendor, ClassesInOrder) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"NVIDIA Corporation", "GeForce GTX 1650/PCIe/SSE2", "NVIDIA"},
      {"ATI Technologies Inc.", "AMD Radeon RX 580", "AMD"},
      {"Some vendor", "Radeon Pro", "AMD"},
      {"ATI", "", "AMD"},
      {"Intel", "Intel(R) UHD Graphics 630", "Intel"},
      {"Qualcomm", "Adreno (TM) 690", "Qualcomm"},
      {"Microsoft Corporation", "GDI Generic", "Microsoft"},
      {"MICROSOFT", "Basic Render", "Microsoft"},
      {"nvidia corporation", "geforce", "UNKNOWN"},  // the vendor words are case-sensitive
      {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", "UNKNOWN"},
      {"", "", "UNKNOWN"},
  };
  for (const auto& [vendor, renderer, expected] : cases) {
    EXPECT_EQ(ClassifyGpuVendor(vendor, renderer), expected) << vendor << " / " << renderer;
  }
}

constexpr std::int64_t kDay = 86'400'000;
// The keys are spelled out in full instead of being built through ProductPaths, so a change of the
// stored layout, which would orphan values already on a machine, fails here.
const std::wstring kOpenglKey = L"SOFTWARE\\Corvell\\Zentrova\\Env\\GraphicInfo\\Zentrovant.exe";
const std::wstring kAdapterKey = L"SOFTWARE\\Corvell\\Zentrova\\Env\\GraphicInfo\\dxdiag.exe";
const std::wstring kDurationKey = L"SOFTWARE\\Corvell\\Zentrova\\Duration";
const std::wstring kMainProgram = L"C:\\PF\\Corvell\\Zentrova\\Application\\1.0.0.0\\Zentrovant.exe";

// The detector over an in-memory registry, a clock, and stand-in programs
// that play the main program (writing the OpenGL facts) and dxdiag.
class DetectorTest : public ::testing::Test {
 protected:
  base::MemoryRegistryStore registry;
  // Built over registry, which must therefore be declared first. Resetting registry by assignment
  // keeps the same object, so paths goes on seeing it.
  base::ProductPaths paths{registry, {L"C:\\PF", L"C:\\AppData", L"C:\\Temp"}, false};
  std::set<std::wstring> files{kMainProgram};
  // More than 15 days after 1970: with no time stored, which reads as 0, a measurement is due by
  // default.
  std::int64_t now = 100 * kDay;
  std::vector<std::wstring> runs;  // "admin:" / "brief:" / "process:" + file + " " + options
  std::uint32_t main_exit = 1000;
  std::uint64_t written_major = 4;  // what the main program stores
  std::string report = kTwoAdapterReport;
  std::uint32_t checker_exit = 7;

  // Writes to HKCU alone, the hive the detector asks first.
  void MainProgramMeasures() {
    registry.WriteString(base::Hive::kCurrentUser, kOpenglKey, L"OpenglVendor", L"NVIDIA Corporation", base::RegView::k64);
    registry.WriteString(base::Hive::kCurrentUser, kOpenglKey, L"OpenglRenderer", L"NVIDIA GeForce GTX 1650/PCIe/SSE2",
                         base::RegView::k64);
    registry.WriteString(base::Hive::kCurrentUser, kOpenglKey, L"OpenglVersion", L"4.6.0 NVIDIA 536.23", base::RegView::k64);
    registry.WriteQword(base::Hive::kCurrentUser, kOpenglKey, L"OpenglMajorVersion", written_major, base::RegView::k64);
    registry.WriteQword(base::Hive::kCurrentUser, kOpenglKey, L"OpenglMinorVersion", 6, base::RegView::k64);
  }

  // The lambdas capture the fixture and read its members when called, so a test can change
  // main_exit or written_major after building the detector.
  GraphicPlatform Platform(const wchar_t* exe = L"ZentrovaInstaller.exe") {
    GraphicPlatform p;
    p.paths = &paths;
    p.executable_name = exe;
    p.exists = [this](const std::wstring& f) { return files.count(f) > 0; };
    p.now_ms = [this] { return now; };
    // Stores the facts whatever main_exit says, which lets a test vary the exit code and the
    // completeness of the facts independently. The 0 returned means the start itself worked.
    p.run_without_admin = [this](const std::wstring& f, const std::wstring& o, std::uint32_t* code) {
      runs.push_back(L"admin:" + f + L" " + o);
      MainProgramMeasures();
      *code = main_exit;
      return 0u;
    };
    p.run_briefly = [this](const std::wstring& f, const std::wstring& o) {
      runs.push_back(L"brief:" + f + L" " + o);
      return main_exit;
    };
    p.run_process = [this](const std::wstring& f, const std::wstring& o, bool, const std::wstring&, bool) {
      runs.push_back(L"process:" + f + L" " + o);
      // Every file but dxdiag is treated as the demo checker.
      return f == L"dxdiag" ? 0u : checker_exit;
    };
    p.apply_nvidia_profile = [](const std::wstring&) { return false; };
    p.prefer_high_performance_gpu = [this](const std::wstring& f) {
      registry.WriteString(base::Hive::kCurrentUser, L"Software\\Microsoft\\DirectX\\UserGpuPreferences", f,
                           L"GpuPreference=2;", base::RegView::k64);
    };
    p.read_report = [this](const std::wstring&) { return std::optional<std::string>(report); };
    // No wait by default; the test of stopping during the wait sets its own delay.
    p.adapter_delay = std::chrono::seconds(0);
    return p;
  }
  std::optional<std::uint64_t> Duration() {
    return registry.ReadQword(base::Hive::kCurrentUser, kDurationKey, L"FetchOpenglInfoZentrovant.exe",
                              base::RegView::k64);
  }
};

TEST_F(DetectorTest, WithoutTheMainProgramDetectionIsImmediateAndKeepsStoredValues) {
  files.clear();
  registry.WriteString(base::Hive::kLocalMachine, kAdapterKey, L"OpenglDriverVersion", L" 1.2", base::RegView::k64);
  GraphicInfoDetector d(Platform());
  d.WaitForDetection();
  EXPECT_FALSE(d.Info().done);  // WaitForDetection returns at once without running Detect
  // Called directly, Detect does mark the work as done, even though there is no program to start.
  d.Detect();
  const GraphicInfo info = d.Info();
  EXPECT_TRUE(info.done);
  EXPECT_TRUE(runs.empty());
  EXPECT_EQ(info.opengl_renderer, "");
  // Empty vendor and renderer still give a class, never an empty text.
  EXPECT_EQ(info.vendor, "UNKNOWN");
  EXPECT_EQ(info.driver_version, " 1.2");  // HKCU empty: HKLM's
  EXPECT_EQ(info.card_count, 1);
}

TEST_F(DetectorTest, MeasuresThroughTheMainProgramAndRecordsTheTime) {
  GraphicInfoDetector d(Platform());
  d.WaitForDetection();
  // One start is enough: it exits with 1000 and all five facts are there, so the second,
  // unrestricted start is skipped.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], L"admin:" + kMainProgram + L" --check-opengl-process \"ZentrovaInstaller.exe\" ");
  const GraphicInfo info = d.Info();
  EXPECT_TRUE(info.done);
  EXPECT_TRUE(info.info_complete);
  EXPECT_EQ(info.opengl_renderer, "NVIDIA GeForce GTX 1650/PCIe/SSE2");
  EXPECT_EQ(info.vendor, "NVIDIA");
  EXPECT_EQ((std::pair{info.opengl_major_version, info.opengl_minor_version}), (std::pair{4, 6}));
  // The clock stands still here, so the recorded time equals now exactly.
  EXPECT_EQ(Duration(), static_cast<std::uint64_t>(now));
  EXPECT_EQ(registry.ReadString(base::Hive::kCurrentUser, L"Software\\Microsoft\\DirectX\\UserGpuPreferences",
                                kMainProgram, base::RegView::k64),
            L"GpuPreference=2;");
  // The installer never runs dxdiag: that is the store's work.
  for (const auto& r : runs) EXPECT_EQ(r.find(L"dxdiag"), std::wstring::npos);
}

// For the first age, last + interval equals now, which isn't less than now, so nothing runs; the
// second age makes the sum one smaller and the program starts. Facts and times stay in the
// registry between rounds, so the time is rewritten before each detector.
TEST_F(DetectorTest, FifteenDayRuleIsStrict) {
  const std::pair<std::int64_t, size_t> cases[] = {
      {GraphicInfoDetector::kMeasureIntervalMs, 0},      // exactly 15 days old: still fresh
      {GraphicInfoDetector::kMeasureIntervalMs + 1, 1},  // one millisecond older: measured again
  };
  for (const auto& [age, expected_runs] : cases) {
    runs.clear();
    registry.WriteQword(base::Hive::kCurrentUser, kDurationKey, L"FetchOpenglInfoZentrovant.exe",
                        static_cast<std::uint64_t>(now - age), base::RegView::k64);
    GraphicInfoDetector d(Platform());
    d.Detect();
    EXPECT_EQ(runs.size(), expected_runs) << age;
    EXPECT_TRUE(d.Info().done);
  }
}

TEST_F(DetectorTest, IncompleteFactsStartTheMainProgramASecondTime) {
  written_major = 0;
  GraphicInfoDetector d(Platform());
  // The first start exits with 1000, but major version 0 makes LoadOpenglInfo return false, so the
  // second start follows. The 1000 returned therefore doesn't prove that the facts are complete.
  EXPECT_EQ(d.FetchOpenglInfo(), 1000u);  // the second start's exit code
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].rfind(L"brief:", 0), 0u);
  EXPECT_FALSE(d.Info().info_complete);
  main_exit = 259;  // still running after 5 s
  runs.clear();
  // The stored facts are complete this time, so the exit code 259 alone causes the second start.
  written_major = 4;
  EXPECT_EQ(d.FetchOpenglInfo(), 259u);
  EXPECT_EQ(runs.size(), 2u);
}

TEST_F(DetectorTest, MatchingTakesTheOpenglAdapterAndTheOtherAsSecond) {
  MainProgramMeasures();  // NVIDIA
  for (bool nvidia_first : {false, true}) {
    registry = {};
    MainProgramMeasures();
    // Must come after MainProgramMeasures: the constructor loads the OpenGL facts, and matching
    // compares the cards with those loaded values, not with the registry.
    GraphicInfoDetector d(Platform());
    auto cards = ParseDxdiagReport(kTwoAdapterReport);  // [Intel, NVIDIA]
    if (nvidia_first) std::swap(cards[0], cards[1]);
    // In report order NVIDIA is found at index 1 and card 0 becomes the second adapter; swapped,
    // it is found at 0 and card 1 does. Both orders must give the same facts.
    d.MatchDxdiagCards(cards);
    const GraphicInfo info = d.Info();
    EXPECT_EQ(info.driver_version, " 31.0.15.3623");
    EXPECT_EQ(info.second_renderer, " Intel(R) UHD Graphics 630") << nvidia_first;
    EXPECT_EQ(info.second_vendor, " Intel Corporation");
    EXPECT_EQ(info.card_count, 2);
    // Stored in both hives, read back by a later process.
    EXPECT_EQ(registry.ReadQword(base::Hive::kLocalMachine, kAdapterKey, L"GraphicCardCount", base::RegView::k64), 2u);
    // A new detector has its own GraphicInfo, so what it reports can come from the registry alone.
    GraphicInfoDetector later(Platform());
    EXPECT_EQ(later.Info().second_driver_date, " 7/26/2022 8:00:00 PM");
    EXPECT_TRUE(later.HasStoredCardCount());
    // At most once per process.
    d.MatchDxdiagCards({});
    EXPECT_EQ(d.Info().card_count, 2);
  }
}

TEST_F(DetectorTest, OneAdapterGivesOnlyItsDriver) {
  MainProgramMeasures();
  GraphicInfoDetector d(Platform());
  auto cards = ParseDxdiagReport(kTwoAdapterReport);
  // Passes just the NVIDIA card. It matches at index 0, but with fewer than two cards the second
  // adapter's fields and the count of 1 stay. Empty texts aren't written, so the value checked at
  // the end is absent, not empty.
  d.MatchDxdiagCards({cards[1]});
  EXPECT_EQ(d.Info().driver_date, " 6/8/2023 8:00:00 PM");
  EXPECT_EQ(d.Info().card_count, 1);
  EXPECT_EQ(d.Info().second_renderer, "");
  EXPECT_FALSE(registry.ReadString(base::Hive::kCurrentUser, kAdapterKey, L"SecondGCRenderer", base::RegView::k64));
}

TEST_F(DetectorTest, TheStoreProcessRunsDxdiagAfterMeasuring) {
  GraphicInfoDetector d(Platform(L"QuillonStore.exe"));
  EXPECT_EQ(d.DxdiagReportPath(), L"C:\\Temp\\Corvell\\Zentrova\\QuillonStore_dxdiag.log");
  // No time is stored, so Detect measures and then starts the adapter thread itself, without the
  // delay. FetchOpenglInfo has loaded the vendor by then, which RunAdapterWork needs before it
  // matches the cards.
  d.Detect();
  d.StopDelayedTask();  // joins the adapter thread (stop does not interrupt a started run)
  // Safe to read now that the thread is joined: the measurement comes first, dxdiag second.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1], L"process:dxdiag /t C:\\Temp\\Corvell\\Zentrova\\QuillonStore_dxdiag.log");
  EXPECT_EQ(d.Info().card_count, 2);
}

TEST_F(DetectorTest, DelayedAdapterTaskStopsWhenAsked) {
  GraphicPlatform p = Platform(L"QuillonStore.exe");
  p.adapter_delay = std::chrono::seconds(60);
  GraphicInfoDetector d(std::move(p));
  d.DelayGetSecondGraphicCardInfo();
  const auto start = std::chrono::steady_clock::now();
  // The task would sleep for 60 s, so returning within 2 s shows that the signal ended the wait.
  // If the stop comes before the thread begins waiting, the flag alone makes it leave. Either way
  // dxdiag isn't run.
  d.StopDelayedTask();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(runs.empty());
}

TEST_F(DetectorTest, OpenglDemoCheckStoresTheCheckersExitCode) {
  const std::wstring env_key = L"SOFTWARE\\Corvell\\Zentrova\\Env";
  GraphicInfoDetector d(Platform());
  EXPECT_EQ(d.RunOpenglDemoCheck(), 0);  // no checker: nothing stored
  EXPECT_FALSE(registry.ReadQword(base::Hive::kLocalMachine, env_key, L"OpenglDemoResult", base::RegView::k64));
  files.insert(L"C:\\PF\\Corvell\\Zentrova\\Application\\1.0.0.0\\opengl_checker.exe");
  // The missing checker left no stored result, so the check still runs once the file appears. The
  // 7 is the fixture's checker_exit.
  EXPECT_EQ(d.RunOpenglDemoCheck(), 7);
  EXPECT_EQ(registry.ReadQword(base::Hive::kLocalMachine, env_key, L"OpenglDemoResult", base::RegView::k64), 7u);
  registry.WriteQword(base::Hive::kLocalMachine, env_key, L"OpenglDemoResult", 0, base::RegView::k64);
  runs.clear();
  EXPECT_EQ(d.RunOpenglDemoCheck(), 0);  // a stored 0 is final
  EXPECT_TRUE(runs.empty());
}

}  // namespace
}  // namespace env
