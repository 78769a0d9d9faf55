// The environment probes on this machine (Wine in this build): what Wine
// answers is checked against what Linux and Wine's own registry say; what
// Wine cannot answer must end in the documented failure value. The graphics
// detector runs the stand-in main program (a real OpenGL measurement through
// Mesa) and Wine's own dxdiag.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include "platform/process_win.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "env/cpu_facts.h"
#include "env/env_sources_win.h"
#include "env/graphic_info_win.h"
#include "env/nvapi_win.h"
#include "env/system_probes_win.h"
#include "env/vt_driver_win.h"
#include "platform/registry_store_win.h"
#include "platform/registry_win.h"
#include "platform/system_folders_win.h"

namespace env {
namespace {

namespace fs = std::filesystem;
// The build passes this path in as a macro. The detector tests copy the one program under
// different names, so it plays both Zentrovant.exe and opengl_checker.exe.
const std::wstring g_standin = ZV_GRAPHICS_STANDIN_EXE;  // the graphics stand-in program

// Streams to the end instead of asking for a size first, because files under /proc report a size
// of 0. Binary mode keeps line ends and byte-order marks as stored. A file that cannot be opened
// gives an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Linux's own files, through Wine's Z: drive.
std::string LinuxFile(const char* path) { return ReadText(fs::path(std::string("Z:") + path)); }

// The processors Linux lets this process run on: its "Cpus_allowed_list"
// ("0-14", "2-5,8"), counted.
size_t AllowedProcessors() {
  const std::string status = LinuxFile("/proc/self/status");
  const auto at = status.find("Cpus_allowed_list:");
  if (at == std::string::npos) return 0;
  std::istringstream list(status.substr(at + 18, status.find('\n', at) - at - 18));
  size_t count = 0;
  std::string part;
  while (std::getline(list, part, ',')) {
    const auto dash = part.find('-');
    const unsigned long first = std::stoul(part.substr(0, dash));
    const unsigned long last = dash == std::string::npos ? first : std::stoul(part.substr(dash + 1));
    count += last - first + 1;
  }
  return count;
}

TEST(EnvFactsWin, ProcessorFactsAgreeWithWineAndLinux) {
  const CpuFacts& cpu = MachineCpuFacts();
  // Wine reads the brand from CPUID with its own code.
  const auto wine_name = platform::RegReadString(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                                 L"ProcessorNameString");
  ASSERT_TRUE(wine_name);
  std::string brand = cpu.brand;
  brand.erase(brand.find_last_not_of(' ') + 1);
  std::string wine = base::WideToUtf8(*wine_name);
  wine.erase(wine.find_last_not_of(' ') + 1);
  EXPECT_EQ(brand, wine);
  const std::string cpuinfo = LinuxFile("/proc/cpuinfo");
  size_t processors = 0;
  for (size_t at = 0; (at = cpuinfo.find("\nprocessor", at)) != std::string::npos; ++at) ++processors;
  if (cpuinfo.rfind("processor", 0) == 0) ++processors;
  // Wine counts the processors this process may run on (its affinity, which
  // a run under taskset narrows), never more than the host has.
  const size_t allowed = AllowedProcessors();
  EXPECT_GT(allowed, 0u);
  EXPECT_LE(allowed, processors);
  EXPECT_EQ(static_cast<size_t>(std::thread::hardware_concurrency()), allowed);
  EXPECT_NE(cpuinfo.find(cpu.vendor_id), std::string::npos);
  // WMI's processor name is Wine's as well.
  EXPECT_EQ(QueryWmiText(L"SELECT * FROM Win32_Processor", L"Name").value_or("<none>"), base::WideToUtf8(*wine_name));
}

TEST(EnvFactsWin, MemoryAgreesWithLinux) {
  const std::string meminfo = LinuxFile("/proc/meminfo");
  // The 9 skips "MemTotal:" itself; stoull then passes over the blanks and stops before the unit.
  const std::uint64_t total_kib = std::stoull(meminfo.substr(meminfo.find("MemTotal:") + 9));
  // Neither object is ever deleted, so references to them stay valid for as long as the sources
  // are used.
  const EnvSources s = MakeWindowsEnvSources(*new base::ProductPaths(*new platform::Win32RegistryStore,
                                                                     platform::QuerySystemFolders()));
  const auto total = s.total_physical_bytes();
  ASSERT_TRUE(total);
  // The two systems may count slightly different amounts as usable, so 64 MiB of difference is
  // allowed.
  EXPECT_NEAR(static_cast<double>(*total), total_kib * 1024.0, 64.0 * 1024 * 1024);
  const std::int64_t gib = InstalledMemoryGiB(s.installed_memory_kib(), *total);
  // Shifting KiB by 20 gives GiB. Either rounding is accepted: 16,300,000 KiB is 15 rounded down
  // and 16 rounded up.
  EXPECT_TRUE(gib == static_cast<std::int64_t>(total_kib >> 20) || gib == static_cast<std::int64_t>((total_kib + (1 << 20) - 1) >> 20))
      << gib;
  EXPECT_LE(*s.available_physical_bytes(), *total);
}

TEST(EnvFactsWin, WindowsVersionAsWineSetsIt) {
  const auto v = NtVersionNumbers();
  ASSERT_TRUE(v);
  const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  // A missing value turns into an empty text, which makes the comparisons below fail instead of
  // reading an empty optional.
  const std::wstring current = platform::RegReadString(HKEY_LOCAL_MACHINE, key, L"CurrentVersion").value_or(L"");
  const std::wstring build = platform::RegReadString(HKEY_LOCAL_MACHINE, key, L"CurrentBuildNumber").value_or(L"");
  // From Windows 10 on, CurrentVersion stays at "6.3" for old programs, so the major number has to
  // be compared with its own DWORD value.
  if (v->major >= 10) {
    EXPECT_EQ(platform::RegReadDword(HKEY_LOCAL_MACHINE, key, L"CurrentMajorVersionNumber"), v->major);
  } else {
    EXPECT_EQ(current, base::Utf8ToWide(std::to_string(v->major) + "." + std::to_string(v->minor)));
  }
  EXPECT_EQ(build, std::to_wstring(v->build));
  const std::string description = GetWindowsDescription();
  EXPECT_EQ(description.rfind("Microsoft Windows ", 0), 0u) << description;
  EXPECT_NE(description.find(" 64位 "), std::string::npos) << description;
  std::printf("NT %u.%u.%u: %s\n", v->major, v->minor, v->build, description.c_str());
}

TEST(EnvFactsWin, CommandOutputIsCaptured) {
  // The line end that echo writes is part of the expected text: captured output is not trimmed.
  EXPECT_EQ(platform::RunCaptured(L"cmd", L"/c echo captured"), "captured\r\n");
  // wmic answers in UTF-16; the caller gets text.
  const std::string board = platform::RunCaptured(platform::SystemProgramPath(L"wbem\\wmic.exe"), L"BaseBoard get Manufacturer");
  EXPECT_NE(board.find("Manufacturer"), std::string::npos) << board;
  // Latin letters in UTF-16 carry a zero byte each, so one zero byte here would mean that the
  // output was passed on undecoded.
  EXPECT_EQ(board.find('\0'), std::string::npos);
  EXPECT_EQ(platform::RunCaptured(L"no_such_program_zv.exe", L""), "");
}

TEST(EnvFactsWin, ProcessCpuUsageAndPrivateMemory) {
  EXPECT_EQ(GetProcessCpuUsage(0), -1);
  EXPECT_EQ(GetProcessCpuUsage(0x7FFFFFF0), -1);  // no such process
  std::atomic<bool> spin{true};
  std::thread busy([&spin] {
    std::uint64_t n = 0;
    while (spin.load(std::memory_order_relaxed)) n = n * 3 + 1;
    std::printf("spun %llu\n", static_cast<unsigned long long>(n & 1));
  });
  // What the process really used over the sample, as its share of the CPU
  // time all the machine's processors had (what the probe reports): on a
  // loaded machine the spinning thread gets less than a processor, and the
  // probe must say what it got, not what it would have had on an idle one.
  const auto ticks = [](const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  const auto process_time = [&] {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    return ticks(kernel) + ticks(user);
  };
  const auto machine_time = [&] {
    FILETIME idle, kernel, user;  // kernel includes idle
    GetSystemTimes(&idle, &kernel, &user);
    return ticks(kernel) + ticks(user);
  };
  const std::uint64_t process_before = process_time(), machine_before = machine_time();
  const auto start = std::chrono::steady_clock::now();
  const int usage = GetProcessCpuUsage(GetCurrentProcessId());
  const auto waited = std::chrono::steady_clock::now() - start;
  const std::uint64_t process_used = process_time() - process_before, machine_used = machine_time() - machine_before;
  spin = false;
  busy.join();
  EXPECT_GE(waited, std::chrono::milliseconds(250));  // the first sample only records
  ASSERT_GT(machine_used, 0u);
  const double measured = 100.0 * static_cast<double>(process_used) / static_cast<double>(machine_used);
  EXPECT_NEAR(usage, measured, 1.0 + measured / 2) << "the process's share of the machine's CPU time";
  EXPECT_GE(usage, 0);
  EXPECT_LE(usage, 100);

  const std::uint64_t before = GetProcessPrivateMemoryKb(GetCurrentProcess());
  void* block = VirtualAlloc(nullptr, 64 << 20, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);
  const std::uint64_t after = GetProcessPrivateMemoryKb(GetCurrentProcess());
  VirtualFree(block, 0, MEM_RELEASE);
  EXPECT_GE(after - before, 64u * 1024);
  EXPECT_LT(after - before, 66u * 1024);
}

TEST(EnvFactsWin, ProbesWineCannotAnswerFailCleanly) {
  EXPECT_TRUE(ListAntivirusProducts().empty());  // no Security Center
  EXPECT_FALSE(ApplyNvidiaProfile(L"C:\\x\\Zentrovant.exe"));  // no nvapi64.dll
  // These two answers depend on the machine, so they are printed and not checked.
  std::printf("display adapters: [%s], bus type of C: %u\n", DescribeDisplayAdapters().c_str(), VolumeBusType(L'C'));
  EXPECT_EQ(VolumeBusType(L'Q'), 0u);  // no such volume
}

// The Windows 7 driver query with the real service manager: a driver file
// that is not there cannot start, the query answers -1, writes nothing and
// leaves no "GET_VT" service behind.
TEST(EnvFactsWin, VtDriverThatCannotStartLeavesNothing) {
  auto control = MakeWindowsDriverControl();
  std::vector<std::int64_t> written;
  // The callback stands in for the place where the result is stored; an empty vector afterwards
  // proves that it was not called.
  VtDriverQuery query(*control, L"C:\\no\\such\\cpuinfo_signed.sys", [&](std::int64_t v) { written.push_back(v); });
  EXPECT_EQ(query.Query(), -1);
  EXPECT_TRUE(written.empty());
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = OpenServiceW(manager, L"GET_VT", SERVICE_QUERY_STATUS);
  // EXPECT, not ASSERT: after a failure the test must go on to close both handles.
  EXPECT_EQ(service, nullptr);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

// The detector against a product folder of its own, with the stand-in as
// the main program.
class DetectorWin : public ::testing::Test {
 protected:
  // A folder per test: a process that just ended may still hold the last one for a moment.
  fs::path install = fs::temp_directory_path() /
                     ("zv_graphics_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
  // Members are initialized in the order they are declared, so `install` has to stay above this
  // line, and `registry` above `paths`.
  fs::path app = install / "Application" / "1.0.0.0";
  platform::Win32RegistryStore registry;
  base::ProductPaths paths{registry, platform::QuerySystemFolders()};
  const wchar_t* product = L"SOFTWARE\\Corvell\\Zentrova";

  void SetUp() override {
    // Values left by an aborted run would change the result: a stored measurement younger than 15
    // days keeps the detector from starting the main program at all.
    platform::RegDeleteKeyTree(HKEY_CURRENT_USER, product);
    platform::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, product);
    std::error_code ec;
    // The error_code form does not throw when the folder is missing or still held;
    // create_directories below does throw if the folder cannot be made.
    fs::remove_all(install, ec);
    fs::create_directories(app);
    platform::RegWriteString(HKEY_LOCAL_MACHINE, product, L"InstallPath", install.wstring());
  }
  void TearDown() override {
    // A hanging stand-in outlives the wait; it must not hold the folder.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      // Processes are matched by file name alone, ignoring case, because the tests hold no handle
      // to the programs the detector started.
      if (_wcsicmp(entry.szExeFile, L"Zentrovant.exe") != 0) continue;
      if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
        TerminateProcess(p, 1);
        // TerminateProcess returns before the process is gone, and its program file cannot be
        // deleted until then. The wait needs the SYNCHRONIZE right requested above.
        WaitForSingleObject(p, 5000);
        CloseHandle(p);
      }
    }
    CloseHandle(snapshot);
    platform::RegDeleteKeyTree(HKEY_CURRENT_USER, product);
    platform::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, product);
    std::error_code ec;
    fs::remove_all(install, ec);
  }
  // Overwriting lets one test install the program again with other settings. Without `settings`, a
  // standin.json from an earlier call stays in force.
  void Install(const char* name, const char* settings = nullptr) {
    fs::copy_file(g_standin, app / name, fs::copy_options::overwrite_existing);
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the program can start.
    if (settings) std::ofstream(app / "standin.json") << settings;
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    std::ifstream f(app / "standin_calls.jsonl");
    for (std::string line; std::getline(f, line);) calls.push_back(line);
    return calls;
  }
};

TEST_F(DetectorWin, RealOpenglMeasurementThroughTheMainProgram) {
  Install("Zentrovant.exe");
  GraphicInfoDetector d(GraphicDetectorPlatform(paths));
  d.WaitForDetection();
  const GraphicInfo info = d.Info();
  EXPECT_TRUE(info.done);
  EXPECT_TRUE(info.info_complete);
  EXPECT_NE(info.opengl_version.find("Mesa"), std::string::npos) << info.opengl_version;
  EXPECT_GE(info.opengl_major_version, 2);
  // The stored vendor must be what the shared rule makes of the two measured texts.
  EXPECT_EQ(info.vendor, ClassifyGpuVendor(info.opengl_vendor, info.opengl_renderer));
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);  // the first start (restricted token) sufficed
  EXPECT_NE(calls[0].find(R"("args":["--check-opengl-process","env_facts_win_test.exe"])"), std::string::npos) << calls[0];
  // The time of the last measurement, in milliseconds; the last part of the test sets it back to
  // force a new one.
  const auto measured = registry.ReadQword(base::Hive::kCurrentUser, std::wstring(product) + L"\\Duration",
                                           L"FetchOpenglInfoZentrovant.exe", base::RegView::k64);
  ASSERT_TRUE(measured);
  EXPECT_EQ(platform::RegReadString(HKEY_CURRENT_USER, L"Software\\Microsoft\\DirectX\\UserGpuPreferences",
                                    (app / "Zentrovant.exe").wstring()),
            L"GpuPreference=2;");
  // Within 15 days a new process reads the stored facts without measuring.
  GraphicInfoDetector later(GraphicDetectorPlatform(paths));
  later.WaitForDetection();
  // `later` has measured nothing itself, so an equal renderer text can only come from what the
  // first detector stored.
  EXPECT_EQ(later.Info().opengl_renderer, info.opengl_renderer);
  EXPECT_EQ(Calls().size(), 1u);
  // Older than 15 days: measured again.
  registry.WriteQword(base::Hive::kCurrentUser, std::wstring(product) + L"\\Duration", L"FetchOpenglInfoZentrovant.exe",
                      *measured - GraphicInfoDetector::kMeasureIntervalMs - 1, base::RegView::k64);
  GraphicInfoDetector stale(GraphicDetectorPlatform(paths));
  // The stored time now lies one millisecond beyond the interval, the smallest age that must lead
  // to a second start.
  stale.WaitForDetection();
  EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(DetectorWin, FailingAndHangingMainProgram) {
  Install("Zentrovant.exe", R"({"mode": "fail"})");
  GraphicInfoDetector failing(GraphicDetectorPlatform(paths));
  EXPECT_EQ(failing.FetchOpenglInfo(), 1u);  // the second, normal start's exit code
  // One restricted start and one normal start, both ending in failure.
  EXPECT_EQ(Calls().size(), 2u);
  EXPECT_FALSE(failing.Info().info_complete);

  Install("Zentrovant.exe", R"({"mode": "hang"})");
  GraphicInfoDetector hanging(GraphicDetectorPlatform(paths));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hanging.FetchOpenglInfo(), 259u);  // STILL_ACTIVE after 5 s
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // Two starts, each waited for 5 s at most.
  EXPECT_GE(waited.count(), 9500);
  // The lower limit allows 500 ms of timer error on 2 x 5 s; the upper one leaves 4 s for starting
  // the two processes.
  EXPECT_LT(waited.count(), 14000);
  // The two starts of the failing run are still in the log: 2 + 2.
  EXPECT_EQ(Calls().size(), 4u);
}

TEST_F(DetectorWin, DemoCheckerStoresItsExitCode) {
  GraphicInfoDetector d(GraphicDetectorPlatform(paths));
  // No checker is installed yet: the answer is 0 and nothing is started, which is why the log
  // below holds a single call.
  EXPECT_EQ(d.RunOpenglDemoCheck(), 0);
  Install("opengl_checker.exe", R"({"exit_code": 42})");
  EXPECT_EQ(d.RunOpenglDemoCheck(), 42);
  // This is the value that EnvReport::BuildCommonParams sends as "opengl_demo_enable".
  EXPECT_EQ(platform::RegReadQword(HKEY_LOCAL_MACHINE, std::wstring(product) + L"\\Env", L"OpenglDemoResult"), 42u);
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  // Started in the application folder.
  EXPECT_NE(calls[0].find(R"("folder":")"), std::string::npos);
  // The log is JSON, where a backslash is written twice; the four in this literal stand for those
  // two characters.
  EXPECT_NE(calls[0].find("Application\\\\1.0.0.0"), std::string::npos) << calls[0];
}

TEST_F(DetectorWin, EnvironmentDescriptionInItsOrder) {
  // The mode 2 set here is what the last item shows as "低".
  platform::RegWriteQword(HKEY_CURRENT_USER, L"SOFTWARE\\Corvell\\Zentrova\\Settings\\Common", L"PerformanceMode", 2);
  platform::RegWriteString(HKEY_LOCAL_MACHINE, product, L"Version", L"5.3.0.0");
  const auto items = GetEnvDescription(paths, "4.5 Mesa");
  std::vector<std::wstring> names;
  for (const auto& [name, value] : items) {
    names.push_back(name);
    std::printf("%s: %s\n", base::WideToUtf8(name).c_str(), base::WideToUtf8(value).c_str());
  }
  // Comparing the whole list checks the order and also that no item is missing or added.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"操作系统", L"CPU型号", L"主板", L"内存", L"显卡型号", L"OpenGL版本",
                                              L"CorvellZentrova版本", L"CorvellZentrova路径", L"性能配置"}));
  EXPECT_EQ(items[0].second, base::Utf8ToWide(GetWindowsDescription()));
  EXPECT_EQ(items[1].second, platform::RegReadString(HKEY_LOCAL_MACHINE,
                                                      L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                                      L"ProcessorNameString"));
  EXPECT_NE(items[3].second.find(L"GB（可用）/ "), std::wstring::npos);
  EXPECT_EQ(items[5].second, L"4.5 Mesa");
  EXPECT_EQ(items[6].second, L"5.3.0.0");
  EXPECT_EQ(items[7].second, app.wstring());
  EXPECT_EQ(items[8].second, L"低");
}

// Wine's dxdiag writes a report without a display section: no adapters.
TEST_F(DetectorWin, WineDxdiagReportHasNoAdapters) {
  GraphicInfoDetector d(GraphicDetectorPlatform(paths));
  const std::vector<DxdiagCard> cards = d.RunDxdiag();
  const fs::path report = d.DxdiagReportPath();
  // ASSERT, because reading and parsing below need the report.
  ASSERT_TRUE(fs::exists(report)) << report;
  const auto text = ReadDxdiagReport(report.wstring());
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("System Information"), std::string::npos);
  EXPECT_EQ(cards, ParseDxdiagReport(*text));
  std::printf("Wine's dxdiag report: %zu bytes, %zu adapters\n", text->size(), cards.size());
  // A report in UTF-16 with its byte-order mark reads the same as text.
  const fs::path wide = fs::temp_directory_path() / "zv_dxdiag_utf16.log";
  std::wstring content = L"Display Devices\r\nCard name: Größe\r\nDriver Date/Size: 1/1/2024, 5 bytes\r\n";
  // Binary mode matters: text mode would put a single byte in front of each line feed and shift
  // the two-byte units after it. FF FE is the little-endian mark, matching Windows' wchar_t in
  // memory.
  std::ofstream(wide, std::ios::binary) << std::string("\xFF\xFE") +
                                               std::string(reinterpret_cast<const char*>(content.data()),
                                                           content.size() * sizeof(wchar_t));
  const auto decoded = ReadDxdiagReport(wide.wstring());
  ASSERT_TRUE(decoded);
  // The parser keeps the blank after the colon, hence the leading space. at() throws if no card
  // was parsed, where [] would be undefined.
  EXPECT_EQ(ParseDxdiagReport(*decoded).at(0).name, " Größe");
  // This file lies outside `install`, so TearDown would not remove it.
  fs::remove(wide);
}

}  // namespace
}  // namespace env
