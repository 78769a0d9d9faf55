#include "telemetry/vexlor_client.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <SQLiteCpp/SQLiteCpp.h>

#include <condition_variable>
#include <set>
#include <thread>

#include "support/collector_answer.h"
#include "support/rsa_key_pair.h"
#include "telemetry/sdk_log.h"
#include "support/test_support.h"

namespace telemetry {
namespace {

using namespace std::chrono_literals;

class MemoryIni : public IniFile {
 public:
  std::wstring Read(const base::fs::path& file, const std::wstring& section, const std::wstring& key,
                    const std::wstring& fallback) override {
    std::lock_guard guard(lock);
    auto it = values.find({file.wstring(), section, key});
    return it == values.end() ? fallback : it->second;
  }
  void Write(const base::fs::path& file, const std::wstring& section, const std::wstring& key,
             const std::wstring& value) override {
    std::lock_guard guard(lock);
    values[{file.wstring(), section, key}] = value;
  }
  std::mutex lock;
  std::map<std::tuple<std::wstring, std::wstring, std::wstring>, std::wstring> values;
};

// Plays the collector: records what each attempt sent and answers as told.
class FakeCollector : public VexlorUploader {
 public:
  enum class Mode { kAccept, kRefuseConnection, kEmpty, kMalformed, kResultMinusOne };
  bool Upload(const std::string&, int, const std::string& content, std::string& response, bool) override {
    std::lock_guard guard(lock);
    // Recorded before the mode is looked at, so a refused connection counts as an attempt though
    // not as an answer.
    attempts.push_back(content);
    switch (mode) {
      case Mode::kRefuseConnection: return false;
      case Mode::kEmpty: break;
      // As a frame these 11 bytes declare a length of 0x0102 = 258, so Unframe turns them down.
      case Mode::kMalformed: response = "\x01\x02 nonsense"; break;
      case Mode::kResultMinusOne: response = test_support::CollectorAnswer(key, -1); break;
      case Mode::kAccept: response = test_support::CollectorAnswer(key, 0); break;
    }
    ++answered;
    changed.notify_all();
    return true;
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> attempts;
  int answered = 0;
  Mode mode = Mode::kAccept;
  std::string key;
};

// The platform's callbacks capture this, so a client must be gone before the fixture is. The tests
// keep it in a local variable, which is destroyed first.
struct ClientFixture : ::testing::Test {
  std::filesystem::path dir = test_support::FreshTestDir("vx_client_");
  std::shared_ptr<MemoryIni> ini = std::make_shared<MemoryIni>();
  std::shared_ptr<FakeCollector> collector = std::make_shared<FakeCollector>();
  // Names claimed through create_mutex_existed. They stay claimed after a client ends, so a test
  // clears the set before it starts a client that is to look like a new process.
  std::set<std::string> mutexes;
  // Does not advance by itself. The SDK sees 1800000000000 ms and the storage the same moment as
  // 1800000000 seconds.
  std::atomic<std::int64_t> clock_ms{1'800'000'000'000};
  test_support::RsaKeyPair key_pair;
  std::chrono::milliseconds load_interval = 50ms;
  int workers = 2;

  ClientPlatform Platform() {
    ClientPlatform p;
    p.device_id_bytes = [] {
      std::array<std::uint8_t, 16> b{};
      for (int i = 0; i < 16; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
      return b;
    };
    p.executable_name = [] { return std::string("ZentrovaInstaller.exe"); };
    p.executable_folder = [this] { return dir / "exe"; };
    p.roaming_folder = [this] { return dir / "roaming"; };
    p.ansi_to_utf8 = [](std::string_view in) -> std::optional<std::string> {
      // Stands in for code page 1252: one byte, one Latin-1 character.
      std::string out;
      for (unsigned char c : in) {
        if (c < 0x80) {
          out += static_cast<char>(c);
        } else {
          // Two-byte UTF-8 from one byte: 0xF6 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x36 = 0xB6, the
          // pair the folder parameter is checked for.
          out += static_cast<char>(0xC0 | (c >> 6));
          out += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      return out;
    };
    int guid = 0;
    // The counter lives in the lambda, so a new platform starts again at GUID-1, while calls
    // within one client give different values and two log_ids can be told apart.
    p.new_guid = [guid]() mutable { return "GUID-" + std::to_string(++guid); };
    p.ini = ini;
    p.random8 = [] { return std::string("12345678"); };
    p.public_pem = key_pair.public_pem;
    // The same shape as a session from MakeSessionKey: a 16-character key and 172 characters of
    // encrypted text.
    p.default_session = {"DEFAULTKEY000000", std::string(172, 'A')};
    p.make_uploader = [this](std::int32_t) { return collector; };
    p.collector_host = "127.0.0.1";
    // insert reports false in second when the name was already in the set, which is the "existed"
    // answer the storage asks for.
    p.storage.create_mutex_existed = [this](const std::string& name) { return !mutexes.insert(name).second; };
    p.storage.now_seconds = [this] { return clock_ms.load() / 1000; };
    p.now_ms = [this] { return clock_ms.load(); };
    p.cycle = 10ms;
    p.load_interval = load_interval;
    p.worker_count = workers;
    return p;
  }
  VexlorConfig Config(bool debug = false) {
    return VexlorConfig{"7KRD2ZPX4TNB8MHC", 1, debug, (dir / "db").string(), true, 1000};
  }
  std::unique_ptr<VexlorSdk> Start(bool debug = false) {
    auto sdk = std::make_unique<VexlorSdk>(Platform());
    sdk->InitSDK(Config(debug));
    // The fake seals its answers with the client's key, so the key is copied once InitSDK has run.
    // With random8 fixed, a later client gets the same key.
    collector->key = sdk->session().key;
    return sdk;
  }
  // The event inside one sent frame.
  std::pair<std::string, StringMap> Open(const std::string& frame, const std::string& session_key) {
    // Undoes Pack layer by layer: the frame, the socket package with the sealed body in tag 1,
    // then the request package, whose tag 4 lists one event record with its code in tag 3 and its
    // parameters in tag 5. Values come back still escaped, as EscapeValue wrote them.
    auto inner = Unframe(frame);
    EXPECT_TRUE(inner);
    DecodeResult socket = DecodeFields(*inner);
    const TagValue sp = AsStruct(std::move(socket.fields));
    auto plain = OpenBody(sp.Field(1)->text, session_key);
    EXPECT_TRUE(plain);
    DecodeResult pkg = DecodeFields(*plain);
    const TagValue top = AsStruct(std::move(pkg.fields));
    const TagValue& record = top.Field(4)->items.at(0);
    return {record.Field(3)->text, *record.Field(5)->AsStringMap()};
  }
  // Polls against the steady clock, not clock_ms, which stands still. The last check after the
  // deadline catches a condition that came true during the final sleep.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }
  // Counts through a connection of its own, opened anew at each call; the default condition 1
  // matches all rows. The file name carries the configured app key, so this does not fit a client
  // started in debug mode, whose key is replaced.
  int Rows(const std::string& where = "1") {
    SQLite::Database db((dir / "db" / "vc_7KRD2ZPX4TNB8MHC_0e.db").string());
    return db.execAndGet("SELECT COUNT(*) FROM vexlor_events WHERE " + where).getInt();
  }
};

TEST(Utf8, ValidityFollowsTheStandard) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The refused ones are two overlong forms of '/', the surrogate U+D800, U+110000 just past the
  // last code point, a three-byte character cut after two bytes, a lone continuation byte, and
  // 0xFF, which UTF-8 does not use.
  const std::vector<Case> cases = {
      {"", true},           {"plain", true},       {"中文", true},          {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},  {"\xE0\x80\xAF", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
      {"\xE4\xB8", false},  {"\x80", false},       {"a\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
  EXPECT_EQ(SanitizeValue("caf\xE9", [](std::string_view) { return std::optional<std::string>("café"); }), "café");
  // The converter's result is checked again: one that hands back invalid bytes ends in the fixed
  // text, just as having no converter does.
  EXPECT_EQ(SanitizeValue("\xFF", [](std::string_view) { return std::optional<std::string>("\xFF"); }),
            "Invalid UTF-8 String");
  EXPECT_EQ(SanitizeValue("\xFF", nullptr), "Invalid UTF-8 String");
}

TEST_F(ClientFixture, ParametersAreLayeredEventCommonFixedGetters) {
  auto sdk = Start();
  sdk->set_common_params({{"appid", "com.x"}, {"shared", "common"}, {"folder", "C:\\Users\\J\xF6rg"}});
  sdk->set_common_param_getters({{"platform", [] { return std::string("getter-wins"); }},
                                 {"A200", [] { return std::string("g"); }}});
  // The event sets seq and shared on purpose, so that a fixed field and a common parameter each
  // have something to override. The time is passed in, so 777 can be looked for in A34 and
  // event_time.
  const StringMap first = sdk->PrepareParams("yq_imp", {{"seq", "99"}, {"shared", "event"}, {"own", "1"}}, 777);
  EXPECT_EQ(first.at("seq"), "0");                 // a fixed field beats the event's
  EXPECT_EQ(first.at("shared"), "common");         // a common parameter beats the event's
  EXPECT_EQ(first.at("own"), "1");
  EXPECT_EQ(first.at("platform"), "getter-wins");  // a getter beats a fixed field
  EXPECT_EQ(first.at("A200"), "g");
  EXPECT_EQ(first.at("A3"), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  EXPECT_EQ(first.at("A50"), first.at("A3"));
  EXPECT_EQ(first.at("A100"), "1");
  EXPECT_EQ(first.at("A88"), "0");
  EXPECT_EQ(first.at("A67"), "ZentrovaInstaller.exe");
  EXPECT_EQ(first.at("A34"), "777");
  EXPECT_EQ(first.at("event_time"), "777");
  EXPECT_EQ(first.at("event_code"), "yq_imp");
  EXPECT_EQ(first.at("log_version"), "1.1.2.3");
  EXPECT_EQ(first.at("report_count"), "0");
  EXPECT_EQ(first.at("A99"), "Y");
  EXPECT_EQ(first.at("folder"), "C:\\Users\\J\xC3\xB6rg");  // ANSI arrives as UTF-8
  const StringMap second = sdk->PrepareParams("yq_imp", {}, 778);
  // seq counts from 0 and A100 from 1, and each PrepareParams call moves both on by one.
  EXPECT_EQ(second.at("seq"), "1");
  EXPECT_EQ(second.at("A100"), "2");
  EXPECT_NE(second.at("log_id"), first.at("log_id"));
  // The counter and the timestamp are written back to their files by the
  // next flush (the manager's cycle, or the SDK's end).
  sdk->FlushIni();
  const std::wstring name = L"7KRD2ZPX4TNB8MHC.ini";
  EXPECT_EQ(sdk->counter_file(), dir / "roaming" / "Corvell" / "VexlorConfig" / name);
  // Two calls leave logid at 2, the same number as the second event's A100. operator[] would
  // insert an empty string for a wrong path or section, so such a slip shows up as a mismatch.
  EXPECT_EQ((ini->values[{sdk->counter_file().wstring(), L"ZentrovaInstaller.exe", L"logid"}]), L"2");
  EXPECT_EQ((ini->values[{sdk->timestamp_file().wstring(), L"seq_time", L"timestamp"}]), L"0");
}

TEST_F(ClientFixture, DebugModeUsesTheDebugKeyAndWritesTheSdkLog) {
  std::filesystem::create_directories(dir / "exe");
  auto sdk = Start(true);
  // Config still passes the ordinary key; debug mode replaces it, and the ini file and the
  // database take their names from the replacement.
  EXPECT_EQ(sdk->config().app_key, kDebugAppKey);
  EXPECT_EQ(sdk->counter_file().filename(), "TRACEVIEWTAG0007.ini");
  sdk->Report("yq_imp", {}, 0);
  ASSERT_TRUE(WaitFor([&] { return collector->answered == 1; }));
  sdk->UninitSDK();
  // Runs after UninitSDK and before the file is read, because the closing End line is among those
  // looked for.
  SdkLogShutdown();
  EXPECT_TRUE(std::filesystem::exists(dir / "db" / "vc_TRACEVIEWTAG0007_0e.db"));
  const std::string log = test_support::ReadFile(dir / "exe" / "vexlor_report.log");
  EXPECT_NE(log.find("[Info][sdk_log.cpp:Vexlor::Logger::Start@:"), std::string::npos) << log;
  EXPECT_NE(log.find("sdk init debug:true, db path:"), std::string::npos);
  EXPECT_NE(log.find("Request_Succeed, event_code=yq_imp, log_id=GUID-"), std::string::npos);
  EXPECT_NE(log.find(" End..."), std::string::npos);
}

TEST_F(ClientFixture, AnAcceptedEventIsSentOnceAndItsRowRemoved) {
  auto sdk = Start();
  sdk->set_common_params({{"channel_id", "3101"}});
  sdk->Report("installer_install_start", {{"v", "a=b&c"}}, 0);
  ASSERT_TRUE(WaitFor([&] { return collector->answered == 1; }));
  // The fake counts its answer inside Upload, before the client can act on it, so the row's
  // removal needs a wait of its own.
  ASSERT_TRUE(WaitFor([&] { return Rows() == 0; }));
  auto [code, params] = Open(collector->attempts.at(0), sdk->session().key);
  EXPECT_EQ(code, "installer_install_start");
  EXPECT_EQ(params.at("v"), "a%3Db%26c");
  EXPECT_EQ(params.at("channel_id"), "3101");
  EXPECT_EQ(sdk->session().key, "3132333435363738");  // hex of "12345678"
  sdk->UninitSDK();
  // Checked after the stop, so a second send made at any time before it would be counted too.
  EXPECT_EQ(collector->attempts.size(), 1u);
}

TEST_F(ClientFixture, EmptyAndMalformedAnswersCountAsSuccess) {
  for (auto mode : {FakeCollector::Mode::kEmpty, FakeCollector::Mode::kMalformed}) {
    collector->mode = mode;
    collector->attempts.clear();
    auto sdk = Start();
    sdk->Report("e", {}, 0);
    // The table may also be empty because no row has been written yet, so the answer has to be
    // seen first for the row count to mean delivery.
    ASSERT_TRUE(WaitFor([&] { return collector->answered > 0 && Rows() == 0; }));
    sdk->UninitSDK();
    EXPECT_EQ(collector->attempts.size(), 1u);
    collector->answered = 0;
    mutexes.clear();
  }
}

TEST_F(ClientFixture, ThreeFailedAttemptsThenTheStoreThenALaterLoad) {
  load_interval = 1500ms;  // the row rests in the store long enough to be seen there
  for (auto mode : {FakeCollector::Mode::kRefuseConnection, FakeCollector::Mode::kResultMinusOne}) {
    collector->mode = mode;
    collector->attempts.clear();
    // The second round starts without a database, so the counts below concern its own event alone.
    std::filesystem::remove_all(dir / "db");
    mutexes.clear();
    auto sdk = Start();
    sdk->Report("e", {}, 0);
    // Attempts go out with counts 0, 1 and 2; after the third failure the row is left with 3 and
    // is no longer marked as running.
    ASSERT_TRUE(WaitFor([&] { return Rows("running = 0 AND report_count = 3") == 1; }));
    {
      std::lock_guard guard(collector->lock);
      // At least three, since a load from the store may already have begun another round. The lock
      // keeps a worker from growing the vector while its frames are read.
      ASSERT_GE(collector->attempts.size(), 3u);
      // The retries carry their count.
      EXPECT_EQ(Open(collector->attempts[0], sdk->session().key).second.at("report_count"), "0");
      EXPECT_EQ(Open(collector->attempts[1], sdk->session().key).second.at("report_count"), "1");
      EXPECT_EQ(Open(collector->attempts[2], sdk->session().key).second.at("report_count"), "2");
    }
    // The collector comes back: a later load delivers it.
    collector->mode = FakeCollector::Mode::kAccept;
    ASSERT_TRUE(WaitFor([&] { return Rows() == 0; }));
    sdk->UninitSDK();
  }
}

TEST_F(ClientFixture, AnEventReportedDuringStopWaitsForTheNextProcess) {
  collector->mode = FakeCollector::Mode::kRefuseConnection;
  {
    auto sdk = Start();
    sdk->UninitSDK();
    sdk->Report("late", {}, 0);  // after the manager ended
  }
  EXPECT_EQ(Rows("running = 0 AND event_code = 'late'"), 1);
  collector->mode = FakeCollector::Mode::kAccept;
  // Without this the next client would find the first one's mutex names still claimed, as if that
  // process were alive.
  mutexes.clear();
  auto next = Start();
  ASSERT_TRUE(WaitFor([&] { return Rows() == 0; }));
  EXPECT_EQ(Open(collector->attempts.back(), next->session().key).first, "late");
}

TEST_F(ClientFixture, HigherPriorityGoesFirstFromTheStore) {
  workers = 1;  // one upload at a time: the order of attempts is the order of dispatch
  collector->mode = FakeCollector::Mode::kRefuseConnection;
  {
    auto sdk = Start();
    sdk->UninitSDK();
    // The low event goes in first, so sending in order of arrival would put it ahead and fail the
    // test.
    sdk->Report("low", {}, 0);
    sdk->Report("high", {}, 7);
  }
  collector->mode = FakeCollector::Mode::kAccept;
  collector->attempts.clear();
  mutexes.clear();
  auto sdk = Start();
  ASSERT_TRUE(WaitFor([&] { return Rows() == 0; }));
  // Declared after sdk, so the lock is released before the client is destroyed, and a worker that
  // needs it cannot be held up.
  std::lock_guard guard(collector->lock);
  ASSERT_EQ(collector->attempts.size(), 2u);
  EXPECT_EQ(Open(collector->attempts[0], sdk->session().key).first, "high");
}

TEST_F(ClientFixture, AnEventTooLargeToFrameIsDroppedWithALogLineNotSentWrapped) {
  auto sdk = Start();
  std::string noise;
  std::uint32_t x = 1;
  for (int i = 0; i < 200000; ++i) {
    // A fixed seed gives the same text on each run. Random letters carry about 4.7 bits each, so
    // 200000 of them need some 117000 bytes even when compressed, well over the 65535 of a frame;
    // a repeated letter would shrink and fit.
    x = x * 1103515245 + 12345;
    noise.push_back(static_cast<char>('a' + (x >> 16) % 26));
  }
  sdk->Report("big", {{"noise", noise}}, 0);
  sdk->Report("small", {}, 0);
  ASSERT_TRUE(WaitFor([&] { return collector->answered == 1; }));
  sdk->UninitSDK();
  // The one attempt belongs to the small event: the large one neither reached the collector nor
  // left a row behind.
  EXPECT_EQ(collector->attempts.size(), 1u);
  EXPECT_EQ(Rows(), 0);
}

// 1 lies below the range and 64 above it; 2 and 4 are its edges and pass unchanged.
TEST(WorkerCount, ClampsHardwareThreadsToTwoToFour) {
  EXPECT_EQ(UploadWorkerCount(1), 2);
  EXPECT_EQ(UploadWorkerCount(2), 2);
  EXPECT_EQ(UploadWorkerCount(3), 3);
  EXPECT_EQ(UploadWorkerCount(4), 4);
  EXPECT_EQ(UploadWorkerCount(64), 4);
}

}  // namespace
}  // namespace telemetry
