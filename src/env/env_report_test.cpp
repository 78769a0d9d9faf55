/*
 * Drives EnvReport against an in-memory registry and a set of fake machine queries, so the
 * expected texts and numbers are fixed whatever machine runs the tests. A test takes a set of
 * sources from the fixture, replaces the answers it is about, builds a report over the shared
 * paths and compares what comes out. Registry values are written before or between calls to show
 * which members are read afresh and which are kept. Queries with side effects count their calls in
 * the fixture or in a local variable, so the tests can also tell when a probe must not start.
 */
#include "env/env_report.h"

#include <gtest/gtest.h>

#include "base/memory_registry_store.h"

namespace env {
namespace {

using base::Hive;
using base::RegView;
const std::wstring kProduct = L"SOFTWARE\\Corvell\\Zentrova";
const std::wstring kEnv = L"SOFTWARE\\Corvell\\Zentrova\\Env";
const std::wstring kEmulator = L"SOFTWARE\\Corvell\\Zentrova\\ZentrovaEmulator";

// Holds the registry, the paths over it and the call counters. The lambdas from Sources capture
// this, so a report built from them must not be used after its fixture is gone. GoogleTest makes a
// new fixture for each test, so registry values and counters start fresh.
class EnvReportTest : public ::testing::Test {
 protected:
  // Declared before paths because members are initialised in declaration order and paths is
  // constructed from the registry.
  base::MemoryRegistryStore registry;
  base::ProductPaths paths{registry, {L"C:\\PF", L"C:\\AppData", L"C:\\Temp"}, false};
  // Raised by the fake probes below; a test reads them to learn how often the report started the
  // real work.
  int demo_checks = 0, vt_driver_queries = 0, disc_probes = 0, security_probes = 0;

  // Returns a new set by value, so a test can change its own copy without touching another
  // report's answers. Members not assigned here, such as power, screen and nuvid, keep their
  // defaults, and the report has to cope with that.
  EnvSources Sources() {
    EnvSources s;
    s.cpu.vendor = "Intel";
    s.cpu.vendor_id = "GenuineIntel";
    s.cpu.brand = "Intel(R) Xeon(R) CPU";
    s.cpu.vt_support = 1;
    s.executable_name = L"ZentrovaInstaller.exe";
    s.hardware_threads = [] { return 8; };
    s.logical_processors = [] { return 8; };
    s.architecture = [] { return 9; };
    // In KiB: 16 << 20 KiB is 16 GiB. The total below is 15 GiB, so a reported 16 proves that the
    // installed amount was used.
    s.installed_memory_kib = [] { return std::optional<std::uint64_t>(16ull << 20); };
    s.total_physical_bytes = [] { return std::optional<std::uint64_t>(15ull << 30); };
    // 5 << 30 bytes, which the memory_avail_phys getter shows as 5 * 1024 = "5120MB".
    s.available_physical_bytes = [] { return std::optional<std::uint64_t>(5ull << 30); };
    s.locale_language = [] { return std::optional<std::string>("en"); };
    // Lower case on purpose for the checks: the locale keeps it as "en-us", while the region of
    // the environment info becomes "US".
    s.locale_country = [] { return std::optional<std::string>("us"); };
    s.version = [] { return std::optional<NtVersion>(NtVersion{10, 0, 19045}); };
    s.largest_free_disk = [] { return std::uint64_t{123456789012}; };
    s.new_guid = [] { return std::optional<std::string>("0123ABCD-0000-4000-8000-00000000000A"); };
    s.vt_enabled_in_firmware = [] { return true; };
    // The comma operator counts the query and then answers 1, so the caller gets a state and the
    // test gets the count.
    s.vt_by_driver = [this] { return ++vt_driver_queries, 1; };
    s.device_id = [] { return std::string("00112233445566778899aabbccddeeff"); };
    s.zntv_guid = [] { return std::string("ffeeddccbbaa99887766554433221100"); };
    s.is_process_running = [](const std::wstring& name) { return name == L"Zentrova.exe"; };
    // Knows one folder only. An install time of 1700000000 therefore shows that the InstallPath
    // value reached this query unchanged.
    s.folder_creation_time = [](const std::wstring& f) {
      return f == L"D:\\Zentrova" ? std::optional<std::uint64_t>(1700000000) : std::nullopt;
    };
    s.start_opengl_demo_check = [this] { ++demo_checks; };
    s.start_disc_type_probe = [this] { ++disc_probes; };
    s.start_security_probe = [this] { ++security_probes; };
    return s;
  }
};

// Pins the JSON form twice: first the key order and the number type of each member, then the exact
// text. The two registry values feed the last two members, avr_install_time through the folder's
// creation time and avr_open_time directly.
TEST_F(EnvReportTest, EnvInfoHasEveryMemberInOrderWithItsType) {
  registry.WriteString(Hive::kLocalMachine, kProduct, L"InstallPath", L"D:\\Zentrova", RegView::k64);
  registry.WriteQword(Hive::kCurrentUser, kEmulator, L"AppStoreLaunchTime", 1700000123, RegView::k64);
  EnvReport report(paths, Sources());
  // ordered_json keeps insertion order; the plain json type would sort the keys and hide a change
  // of order.
  const nlohmann::ordered_json j = ToJson(report.BuildEnvInfo());
  const std::vector<std::string> order = {
      "client_type", "oem_type", "cpu_core_number", "physical_memory", "is_auto_pre_download", "is_open_market",
      "vt_state", "hyperv_state", "ruvi_version", "quillon_version", "architecture", "cpu_vendor", "cpu_model",
      "graphics_model", "graphics_vendor", "guid", "image_version", "locale", "login_openid", "login_type",
      "main_version", "media_channel", "nuvid", "region", "system_version", "max_disk_size", "avr_install_time",
      "avr_open_time"};
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) {
    keys.push_back(key);
    const size_t i = keys.size() - 1;
    // Indices 0 to 7 are signed numbers, 8 to 24 strings and 25 to 27 unsigned numbers.
    // is_number_integer is also true for unsigned values, hence the second condition. A member
    // inserted in the middle shifts these bounds, so they must be moved together with the order
    // list.
    if (i < 8) EXPECT_TRUE(value.is_number_integer() && !value.is_number_unsigned()) << key;
    else if (i < 25) EXPECT_TRUE(value.is_string()) << key;
    else EXPECT_TRUE(value.is_number_unsigned()) << key;
  }
  EXPECT_EQ(keys, order);
  EXPECT_EQ(j.dump(),
            R"({"client_type":-1,"oem_type":0,"cpu_core_number":8,"physical_memory":16,"is_auto_pre_download":1,)"
            R"("is_open_market":1,"vt_state":1,"hyperv_state":0,"ruvi_version":"1.0.0.0","quillon_version":"1.0.0.0",)"
            R"("architecture":"x64","cpu_vendor":"Intel","cpu_model":"Intel(R) Xeon(R) CPU","graphics_model":"",)"
            R"("graphics_vendor":"","guid":"00112233445566778899aabbccddeeff","image_version":"1.0.0.0",)"
            R"("locale":"en-us","login_openid":"","login_type":"","main_version":"1.0.0.0","media_channel":"2000",)"
            R"("nuvid":"","region":"US","system_version":"10.0.19045","max_disk_size":123456789012,)"
            R"("avr_install_time":1700000000,"avr_open_time":1700000123})");
}

// Uses a single report for both calls, so the second result can differ only if these members are
// read again and not kept from the first.
TEST_F(EnvReportTest, PerCallMembersFollowTheRegistry) {
  EnvReport report(paths, Sources());
  EXPECT_EQ(report.BuildEnvInfo().quillon_version, "1.0.0.0");
  // A HKCU version of "1.0.0.0" gives way to HKLM's.
  registry.WriteString(Hive::kCurrentUser, kEmulator, L"Version", L"1.0.0.0", RegView::k64);
  registry.WriteString(Hive::kLocalMachine, kEmulator, L"Version", L"5.3.0.0", RegView::k64);
  registry.WriteQword(Hive::kLocalMachine, kProduct, L"ChannelId", 3101, RegView::k64);
  registry.WriteQword(Hive::kLocalMachine, kProduct, L"ClientType", 2, RegView::k64);
  // The switch counts as on while the value is absent (the first test expects 1), so a stored 0 is
  // needed to see it turn off.
  registry.WriteQword(Hive::kCurrentUser, kProduct + L"\\Settings\\ZentrovaSettings", L"PreDownloadSwitch", 0,
                      RegView::k64);
  const EnvInfo e = report.BuildEnvInfo();
  EXPECT_EQ(e.quillon_version, "5.3.0.0");
  EXPECT_EQ(e.media_channel, "3101");
  EXPECT_EQ(e.client_type, 2);
  EXPECT_EQ(e.is_auto_pre_download, 0);
  EXPECT_EQ(e.avr_install_time, 0u);  // no InstallPath
}

// Version 6.1 takes the driver path. With vt_support 1 the driver is asked once and its answer 1
// is the state; with vt_support 0 the state is 0 and the counter stays at 1, which proves that the
// driver was not asked again.
TEST_F(EnvReportTest, WindowsSevenAsksTheDriverOnlyWithVtSupport) {
  EnvSources s = Sources();
  s.version = [] { return std::optional<NtVersion>(NtVersion{6, 1, 7601}); };
  EnvReport with_support(paths, s);
  EXPECT_EQ(with_support.BuildEnvInfo().vt_state, 1);
  EXPECT_EQ(vt_driver_queries, 1);
  s.cpu.vt_support = 0;
  EnvReport without(paths, s);
  EXPECT_EQ(without.BuildEnvInfo().vt_state, 0);
  EXPECT_EQ(vt_driver_queries, 1);
}

// ParamList is compared as a whole, so the order of the parameters counts as well as their values.
TEST_F(EnvReportTest, CommonParametersInOrder) {
  registry.WriteString(Hive::kLocalMachine, L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"SystemManufacturer", L"Contoso",
                       RegView::k64);
  EnvSources s = Sources();
  s.power = [] { return std::optional<PowerFacts>(PowerFacts{1, 128}); };  // on mains, no system battery
  EnvReport report(paths, s);
  const ParamList p = report.BuildCommonParams();
  const ParamList expected = {{"architecture", "x64"},
                              {"biz_id", "Zentrova"},
                              {"cpu_core_number", "8"},
                              {"logic_cpu_core_number", "8"},
                              {"windows_manufacturer", "Contoso"},
                              {"zntv_guid", "ffeeddccbbaa99887766554433221100"},
                              {"guid", "00112233445566778899aabbccddeeff"},
                              {"locale", "en-us"},
                              {"system_type", "windows"},
                              {"system_version", "10.0.19045"},
                              {"physical_memory", "16"},
                              {"session_id", "0123ABCD-0000-4000-8000-00000000000A"},
                              {"install_source", ""},
                              {"cpu_vendor", "Intel"},
                              {"cpu_model", "Intel(R) Xeon(R) CPU"},
                              {"laptop", "0"},
                              {"ac_status", "1"},
                              {"power_strategy", "0"},
                              {"opengl_demo_enable", "-10240"}};
  // The stored OpenglDemoResult is absent here, so the parameter reads "-10240" and one demo check
  // is started, as the next line verifies.
  EXPECT_EQ(p, expected);
  EXPECT_EQ(demo_checks, 1);
  // The device identifier is left in the Env key of both hives.
  for (Hive h : {Hive::kLocalMachine, Hive::kCurrentUser}) {
    EXPECT_EQ(registry.ReadString(h, kEnv, L"svid", RegView::k64), L"00112233445566778899aabbccddeeff");
  }
}

// Takes sources away or changes them one by one and checks the text that stands in. An empty
// std::function means that the query is unavailable, and the report must test for it, since
// calling one throws.
TEST_F(EnvReportTest, CommonParameterFallbacks) {
  EnvSources s = Sources();
  s.power = nullptr;     // power status unavailable
  s.new_guid = nullptr;  // no GUID
  s.architecture = [] { return 12; };
  s.locale_language = nullptr;
  s.installed_memory_kib = nullptr;
  // With a result already stored the parameter shows it, and no demo check is started.
  registry.WriteQword(Hive::kLocalMachine, kEnv, L"OpenglDemoResult", 3, RegView::k64);
  EnvReport report(paths, s);
  // A map gives lookup by name; the order is already covered by the test above.
  std::map<std::string, std::string> p;
  for (const auto& [k, v] : report.BuildCommonParams()) p[k] = v;
  EXPECT_EQ(p["laptop"], "0");
  EXPECT_EQ(p["ac_status"], "255");
  EXPECT_EQ(p["session_id"], "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(p["architecture"], "ARM64");
  EXPECT_EQ(p["locale"], "DEFAULT_VALUE-us");
  // Without the installed amount the total is used: 15 << 30 bytes is exactly 15 GiB, so nothing
  // is rounded up.
  EXPECT_EQ(p["physical_memory"], "15");
  EXPECT_EQ(p["opengl_demo_enable"], "3");
  EXPECT_EQ(demo_checks, 0);
  EXPECT_EQ(ToJson(report.BuildEnvInfo())["architecture"], "ARM64");
}

// Builds the getters once and changes the registry between calls. A getter that had copied its
// value when it was built would fail the second half of the test.
TEST_F(EnvReportTest, GettersReadTheirSourcesOnEveryCall) {
  EnvSources s = Sources();
  // 120 logical pixels per inch over 96 gives "1.25". The diagonal of 338 by 270 mm is about 432.6
  // mm, and divided by 25.4 that is "17.0" inches.
  s.screen = [] { return std::optional<ScreenFacts>(ScreenFacts{120, 338, 270}); };
  s.primary_screen_pixels = [] { return std::make_pair(1280, 800); };
  EnvReport report(paths, s);
  ParamGetters g = report.BuildParamGetters();
  // at throws for a key that does not exist, so a misspelt or dropped key fails the test, where
  // operator[] would add an empty getter.
  auto get = [&g](const char* key) { return g.at(key)(); };
  EXPECT_EQ(get("hyperv_enable"), "");  // never written: empty, not "0"
  EXPECT_EQ(get("client_type"), "");
  EXPECT_EQ(get("media_channel"), "2000");
  EXPECT_EQ(get("region"), "CN");  // always, whatever the locale
  EXPECT_EQ(get("exp_id"), "0");
  EXPECT_EQ(get("dpi"), "1.25");
  EXPECT_EQ(get("screen_inch"), "17.0");
  EXPECT_EQ(get("resolution"), "1280x800");
  EXPECT_EQ(get("memory_avail_phys"), "5120MB");
  EXPECT_EQ(get("is_system_tray_mode"), "-1");
  EXPECT_EQ(get("image_boot_count"), "0");
  EXPECT_EQ(get("graphics_card_count"), "1");
  EXPECT_EQ(get("vdi_disc_type"), "0");
  EXPECT_EQ(get("security_software_type"), "0");
  // Asking for the disc type without a stored value starts the probe and answers "0" for the time
  // being.
  EXPECT_EQ(disc_probes, 1);
  EXPECT_EQ(security_probes, 0);  // only the store probes security software

  registry.WriteQword(Hive::kLocalMachine, kProduct, L"HyperVState", 0, RegView::k64);
  // Registry quadwords are unsigned, so -1 is stored as its two's complement pattern and has to
  // come back as "-1", not as a huge number.
  registry.WriteQword(Hive::kLocalMachine, kProduct, L"VtState", static_cast<std::uint64_t>(-1), RegView::k64);
  registry.WriteQword(Hive::kCurrentUser, kProduct, L"ClientType", 3, RegView::k64);
  // The stored CurrentDpi takes precedence over the "1.25" computed from the screen.
  registry.WriteString(Hive::kCurrentUser, kEmulator, L"CurrentDpi", L"1.5", RegView::k64);
  registry.WriteQword(Hive::kLocalMachine, kProduct, L"VDIImageDiscType", 1, RegView::k64);
  EXPECT_EQ(get("hyperv_enable"), "0");
  EXPECT_EQ(get("vt_enable"), "-1");
  EXPECT_EQ(get("client_type"), "3");
  EXPECT_EQ(get("dpi"), "1.5");
  EXPECT_EQ(get("vdi_disc_type"), "1");
  // Once found the probe value stays for the process.
  registry.WriteQword(Hive::kLocalMachine, kProduct, L"VDIImageDiscType", 0, RegView::k64);
  EXPECT_EQ(get("vdi_disc_type"), "1");
  EXPECT_EQ(disc_probes, 1);

  // A report without any sources must still answer. The registry is the one filled above, which is
  // why dpi is still "1.5" here.
  EnvSources none;
  EnvReport bare(paths, none);
  ParamGetters b = bare.BuildParamGetters();
  EXPECT_EQ(b.at("screen_inch")(), "-1");
  EXPECT_EQ(b.at("dpi")(), "1.5");
  EXPECT_EQ(b.at("memory_avail_phys")(), "DEFAULT_VALUE");
}

// The name is given as a full path, yet it is still recognised as the store. The second call must
// not start a second probe.
TEST_F(EnvReportTest, SecurityProbeStartsOnlyInTheStore) {
  EnvSources s = Sources();
  s.executable_name = L"C:\\x\\quillonstore.exe";
  EnvReport report(paths, s);
  ParamGetters g = report.BuildParamGetters();
  g.at("security_software_type")();
  g.at("security_software_type")();
  EXPECT_EQ(security_probes, 1);
}

// Runs the probe for each row and reads the two states back. An empty optional in a row means that
// the value must be absent, which differs from a stored 0. In the third row the Hyper-V root alone
// makes vt_state 1, although support and firmware both say no.
TEST_F(EnvReportTest, VirtualizationProbeWritesTheStates) {
  struct Case {
    std::string vendor;
    int hyperv_root, support;
    bool firmware;
    NtVersion version;
    std::optional<std::uint64_t> hyperv_state, vt_state;
  } cases[] = {
      {"Intel", 0, 1, true, {10, 0, 19045}, 0, 1},
      {"AMD", 0, 1, false, {10, 0, 19045}, 0, 0},
      {"Intel", 1, 0, false, {10, 0, 19045}, 1, 1},
      {"Other", 0, -1, true, {10, 0, 19045}, 0, std::nullopt},  // no VT test for this vendor: not written
      {"Intel", 0, 1, true, {6, 1, 7601}, std::nullopt, std::nullopt},  // Windows 7: the driver's business
  };
  for (const auto& c : cases) {
    // Empties the same store object, which paths goes on using. Otherwise a state written for one
    // row could satisfy a later row that expects none.
    registry = {};
    EnvSources s = Sources();
    s.cpu.vendor = c.vendor;
    s.cpu.hyperv_root = c.hyperv_root;
    s.cpu.vt_support = c.support;
    s.vt_enabled_in_firmware = [f = c.firmware] { return f; };
    s.version = [v = c.version] { return std::optional<NtVersion>(v); };
    int nuvid_calls = 0;
    // The counter shows that the probe fetches the nuvid once and that BuildEnvInfo then uses the
    // kept value.
    s.nuvid = [&nuvid_calls] { return ++nuvid_calls, std::string("n-1"); };
    EnvReport report(paths, s);
    report.RunVirtualizationProbe();
    EXPECT_EQ(registry.ReadQword(Hive::kLocalMachine, kProduct, L"HyperVState", RegView::k64), c.hyperv_state);
    EXPECT_EQ(registry.ReadQword(Hive::kLocalMachine, kProduct, L"VtState", RegView::k64), c.vt_state) << c.vendor;
    EXPECT_EQ(nuvid_calls, 1);
    EXPECT_EQ(report.BuildEnvInfo().nuvid, "n-1");  // warmed: not fetched again
    EXPECT_EQ(nuvid_calls, 1);
  }
}

// Checks the parameters and the clean-up of the board vendor: the heading word, the line breaks
// and the inner spaces go, which leaves "ASUSTeKCOMPUTERINC.". A second call with another source
// must reuse the vendor, so board_calls stays at 1.
TEST_F(EnvReportTest, EnvStatusParameters) {
  EnvSources s = Sources();
  s.cpu.hyperv_root = 0;
  s.cpu.vt_support = 1;
  s.second_level_address_translation = [] { return true; };
  int board_calls = 0;
  s.base_board_vendor = [&board_calls] { return ++board_calls, std::string("Manufacturer  \r\r\nASUSTeK COMPUTER INC.  \r\r\n\r\r\n"); };
  EnvReport report(paths, s);
  const ParamList expected = {{"source", "ZentrovaInstaller.exe"}, {"hyperv_state", "0"}, {"vt_state", "1"},
                              {"vt_support", "1"}, {"ept_state", "1"}, {"base_board_vendor", "ASUSTeKCOMPUTERINC."}};
  EXPECT_EQ(report.EnvStatusParams("ZentrovaInstaller.exe"), expected);
  report.EnvStatusParams("again");
  EXPECT_EQ(board_calls, 1);
}

}  // namespace
}  // namespace env
