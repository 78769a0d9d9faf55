// The channel kit and the IPC layer between real processes: this test
// program and copies of the stand-in peer (tools/ipc_peer_win.cpp).
#include "ipc/channel_kit_win.h"

#include <filesystem>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <fstream>
#include <thread>

#include "base/option_string.h"
#include "base/product_paths.h"
#include "base/text.h"
#include "ipc/channel_ring.h"
#include "ipc/ipc.h"
#include "platform/registry_store_win.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A running copy of the stand-in peer with its own log.
class Peer {
 public:
  // The log path is the directory plus name plus .jsonl, so two peers in one test need different
  // names. If the process can't be created, process_ stays null and pid_ 0, which started()
  // reports.
  Peer(const fs::path& dir, const std::string& name, std::vector<std::string> args) : log_(dir / (name + ".jsonl")) {
    std::wstring command = base::QuoteArgument(std::wstring(ZV_IPC_PEER_EXE)) + L" --log " +
                           base::QuoteArgument(log_.wstring());
    for (const std::string& a : args) command += L" " + base::QuoteArgument(base::Utf8ToWide(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into its command-line argument, so it gets the string's own mutable
    // buffer. With no application name given, the quoted first token selects the program.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      // Only the process handle is kept. While it is open, the exit code stays readable and
      // Windows can't give the process id to another process.
      CloseHandle(pi.hThread);
      process_ = pi.hProcess;
      pid_ = pi.dwProcessId;
    }
  }
  // TerminateProcess only starts the ending, so the second wait lets the process go before its
  // handle is closed. Peers are locals of a test body, so this runs before TearDown deletes the
  // directory with their logs.
  ~Peer() {
    if (process_) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 5000);
      CloseHandle(process_);
    }
  }
  bool started() const { return process_ != nullptr; }
  DWORD pid() const { return pid_; }

  // Reads the whole log again on each call. The peer may be in the middle of writing a line;
  // parsing without exceptions yields a discarded value for such a fragment, which is skipped now
  // and picked up complete by a later call.
  std::vector<json> Lines() const {
    std::vector<json> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      json j = json::parse(line, nullptr, false);
      if (!j.is_discarded()) lines.push_back(std::move(j));
    }
    return lines;
  }
  // Lines of one event kind.
  std::vector<json> Events(const std::string& kind) const {
    std::vector<json> out;
    for (json& j : Lines()) {
      if (j.value("event", "") == kind) out.push_back(std::move(j));
    }
    return out;
  }
  // Polls until done() holds, the limit passes or the peer exits. Callers also use it for
  // conditions in this process, where an exited peer ends the wait early.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      // The wait on the process doubles as the pause between polls. After an exit done() is asked
      // again, because the peer may have written its last lines after the check above.
      if (process_ && WaitForSingleObject(process_, 50) == WAIT_OBJECT_0 && !done()) return done();
    }
    return done();
  }
  bool WaitReady() const {
    return WaitFor([&] { return !Events("ready").empty(); });
  }
  // Packets handled with this msg_id.
  std::vector<json> Packets(std::int32_t msg_id) const {
    std::vector<json> out;
    for (const json& e : Events("packet")) {
      if (e["packet"]["msg_id"] == msg_id) out.push_back(e["packet"]);
    }
    return out;
  }
  // Gives the exit code, or STILL_ACTIVE when the time runs out, so a caller that expects 0 fails
  // on a hang as well as on an error exit.
  DWORD Wait(DWORD ms) {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process_, ms) == WAIT_OBJECT_0) GetExitCodeProcess(process_, &code);
    return code;
  }
  // Ends the peer with no chance to release its mutexes, which leaves the ones it owned abandoned.
  // The wait makes sure they are before the test goes on.
  void Kill() { TerminateProcess(process_, 9); WaitForSingleObject(process_, 5000); }

 private:
  fs::path log_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

class IpcWin : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::FreshTestDir("zv_ipc_");
    // Starts each test as not elevated, so results don't depend on how the test program itself was
    // launched.
    SetFacts(false);
  }
  void TearDown() override {
    // The facts are process-wide and would otherwise carry over into the next test.
    ipc::SetProcessFacts({});
    fs::remove_all(dir_);
  }
  // Keeps the real process id and file name and replaces only the elevation, which the tests then
  // see as a packet's uac field.
  static void SetFacts(bool elevated) {
    ipc::ProcessFacts facts = ipc::CurrentProcessFacts();
    facts.elevated = elevated;
    ipc::SetProcessFacts(facts);
  }

  ipc::WinChannelKit kit_;
  fs::path dir_;
};

TEST_F(IpcWin, PacketsBothWaysInBothNamespaces) {
  for (const bool global : {false, true}) {
    SCOPED_TRACE(global ? "Global" : "Local");
    SetFacts(global);
    ipc::IpcContext installer({&kit_, nullptr, {}});
    installer.Start(10008);
    // The handler runs on the context's receive thread while the test body reads the list, so both
    // sides take this lock.
    std::mutex lock;
    std::vector<json> got;
    installer.RegisterHandler(50002, [&](std::shared_ptr<ipc::IpcPacket> p) {
      std::lock_guard g(lock);
      got.push_back(p->ToJson());
      return true;
    });
    Peer store(dir_, global ? "store_g" : "store_l",
               {"--client", "40001", "--elevated", global ? "1" : "0", "--ns", global ? "global" : "local",
                "--send", R"(10008,50002,{"app_id":"com.x","ctrl":1})", "--run-ms", "3000"});
    ASSERT_TRUE(store.started());
    ASSERT_TRUE(store.WaitReady());
    // The store's inited mutex exists in its namespace only.
    EXPECT_TRUE(installer.IsClientAlive(40001, global));
    EXPECT_FALSE(installer.IsClientAlive(40001, !global));
    // The same automatic send covers both passes: it goes out globally when the store's global
    // inited mutex exists and falls back to the local namespace when it doesn't.
    EXPECT_TRUE(installer.Send(ipc::IpcPacket(10008, 40001, 10003, {{"content", "Zentrova://x"}}, false),
                               ipc::kAutomatic));
    ASSERT_TRUE(store.WaitFor([&] { return !store.Packets(10003).empty(); }));
    const json p = store.Packets(10003)[0];
    EXPECT_EQ(p["data"]["content"], "Zentrova://x");
    EXPECT_EQ(p["from_process_id"], GetCurrentProcessId());
    EXPECT_EQ(p["uac"], global);
    ASSERT_TRUE(store.WaitFor([&] {
      std::lock_guard g(lock);
      return !got.empty();
    }));
    std::lock_guard g(lock);
    EXPECT_EQ(got[0]["data"]["ctrl"], 1);
    EXPECT_EQ(got[0]["from"], 40001);
    EXPECT_EQ(got[0]["from_process_id"], store.pid());
  }
}

// Sends five numbered packets of which the peer may handle only 1 and 5. Packets 2 and 3 fail on
// the process id, 4 on the client id, and the plain text isn't a packet.
TEST_F(IpcWin, FilterAcrossProcesses) {
  Peer sdk(dir_, "sdk", {"--client", "20001", "--elevated", "0", "--run-ms", "8000", "--handle", "1000"});
  ASSERT_TRUE(sdk.WaitReady());
  ipc::IpcContext installer({&kit_, nullptr, {}});
  installer.Start(10008);
  auto packet = [](int n) { return ipc::IpcPacket(10008, 20001, 1000, {{"n", n}}, false); };
  ipc::IpcPacket for_peer = packet(1);
  for_peer.to_process_id = sdk.pid();
  ipc::IpcPacket other_pid = packet(2);
  other_pid.to_process_id = sdk.pid() + 4;
  ipc::IpcPacket no_pid = packet(3);
  // A cleared process id is not a wildcard: packet 3 is dropped, while packet 5, which keeps what
  // the constructor set, is handled.
  no_pid.to_process_id.reset();
  ipc::IpcPacket other_client = packet(4);
  other_client.to = 70001;  // written straight onto the SDK's channel below
  ipc::IpcPacket any = packet(5);
  // Send reports that a message reached the channel, not that it was handled, so it succeeds for
  // the packets the peer will drop too.
  for (const ipc::IpcPacket& p : {for_peer, other_pid, no_pid}) EXPECT_TRUE(installer.Send(p, ipc::kLocal));
  EXPECT_TRUE(kit_.Send("ZntvZevadAva", false, other_client.Serialize()));
  // Text that doesn't parse must not end the peer's receive loop; packet 5, sent after it, proves
  // that the loop goes on.
  EXPECT_TRUE(kit_.Send("ZntvZevadAva", false, "not json at all"));
  EXPECT_TRUE(installer.Send(any, ipc::kLocal));
  // Channels keep order: once 5 is there, the others have been seen.
  ASSERT_TRUE(sdk.WaitFor([&] { return sdk.Packets(1000).size() >= 2; }));
  std::vector<int> seen;
  for (const json& p : sdk.Packets(1000)) seen.push_back(p["data"]["n"]);
  EXPECT_EQ(seen, (std::vector<int>{1, 5}));

  // Inside one process: only with handle_self_ipc.
  std::atomic<int> self_handled{0};
  installer.RegisterHandler(1000, [&](std::shared_ptr<ipc::IpcPacket> p) {
    // The values 1 and 10 make the sum tell which packets arrived: 10 means only the one with
    // handle_self_ipc, 1 only the other, 11 both.
    self_handled += p->data["n"].get<int>();
    return true;
  });
  EXPECT_TRUE(installer.Send(ipc::IpcPacket(10008, 10008, 1000, {{"n", 1}}, false), ipc::kLocal));
  EXPECT_TRUE(installer.Send(ipc::IpcPacket(10008, 10008, 1000, {{"n", 10}}, true), ipc::kLocal));
  EXPECT_TRUE(sdk.WaitFor([&] { return self_handled.load() != 0; }, 5s));
  // The wait above ends at the first change, so this pause gives a second, unwanted packet time to
  // show up in the sum.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(self_handled.load(), 10);
}

TEST_F(IpcWin, LivenessFollowsTheInitedMutex) {
  ipc::IpcContext installer({&kit_, nullptr, {}});
  installer.Start(10008);
  EXPECT_FALSE(installer.IsClientAlive(40001, false));
  EXPECT_FALSE(installer.Send(ipc::IpcPacket(10008, 40001, 10003, {}, false), ipc::kAutomatic));
  {
    Peer store(dir_, "store", {"--client", "40001", "--elevated", "0", "--run-ms", "20000"});
    ASSERT_TRUE(store.WaitReady());
    EXPECT_TRUE(installer.IsClientAlive(40001, false));
    // Automatic: no global inited mutex, so the store is addressed locally.
    EXPECT_TRUE(installer.Send(ipc::IpcPacket(10008, 40001, 10003, {}, false), ipc::kAutomatic));
    // An explicit namespace has no fallback: the store listens only locally, so the global send
    // fails although the store is alive.
    EXPECT_FALSE(installer.Send(ipc::IpcPacket(10008, 40001, 10003, {}, false), ipc::kGlobal));
    store.Kill();  // abandoned, not released
  }
  // A named mutex disappears with its last handle, and the killed process held that.
  EXPECT_FALSE(installer.IsClientAlive(40001, false));
  // The dead store's channel is taken over by the next one.
  Peer again(dir_, "store2", {"--client", "40001", "--elevated", "0", "--run-ms", "20000"});
  ASSERT_TRUE(again.WaitReady());
  EXPECT_TRUE(installer.Send(ipc::IpcPacket(10008, 40001, 10003, {{"again", true}}, false), ipc::kLocal));
  EXPECT_TRUE(again.WaitFor([&] { return !again.Packets(10003).empty(); }));
}

TEST_F(IpcWin, QueriesAcrossProcesses) {
  ipc::IpcContext installer({&kit_, nullptr, {}});
  installer.Start(10011);
  Peer answering(dir_, "answering", {"--client", "50001", "--elevated", "0", "--answer", R"({"ok":1})",
                                      "--run-ms", "20000"});
  Peer silent(dir_, "silent", {"--client", "70001", "--elevated", "0", "--run-ms", "20000"});
  ASSERT_TRUE(answering.WaitReady());
  ASSERT_TRUE(silent.WaitReady());

  const ipc::QueryResult r = installer.Query(50001, 10011, {{"channel_id", 3101}}, 5000, ipc::kLocal);
  EXPECT_EQ(r.status, ipc::kQueryAnswered);
  EXPECT_EQ(r.value, (json{{"ok", 1}}));
  ASSERT_EQ(answering.Events("query").size(), 1u);
  EXPECT_EQ(answering.Events("query")[0]["data"], (json{{"channel_id", 3101}}));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(installer.Query(70001, 10015, nullptr, 2000, ipc::kLocal).status, ipc::kQueryTimedOut);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 2000ms);
  // Allows 1300 ms beyond the 2000 ms limit, which is more than one kQueryWaitMs step of 1000 ms.
  EXPECT_LE(took, 3300ms);

  // Stops the context while the main thread is blocked in a 10-second query, which must then end
  // as stopping and not as timed out. The thread uses the context by reference, so it is joined
  // before the context goes away.
  std::thread stopper([&] {
    std::this_thread::sleep_for(500ms);
    installer.Stop();
  });
  EXPECT_EQ(installer.Query(70001, 10015, nullptr, 10000, ipc::kLocal).status, ipc::kQueryStopping);
  stopper.join();
}

TEST_F(IpcWin, ManyConcurrentSendersLoseNothing) {
  ipc::IpcContext sdk({&kit_, nullptr, {}});
  sdk.Start(20001);
  std::atomic<int> received{0};
  sdk.RegisterHandler(80001, [&](std::shared_ptr<ipc::IpcPacket>) {
    ++received;
    return true;
  });
  // Makes 240 messages for a ring of 16 slots, so senders can find it full and have to wait for
  // room.
  constexpr int kSenders = 4, kEach = 60;
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < kSenders; ++i) {
    peers.push_back(std::make_unique<Peer>(
        dir_, "flood" + std::to_string(i),
        std::vector<std::string>{"--client", "10008", "--elevated", "0", "--ns", "local", "--flood",
                                 "20001,80001," + std::to_string(kEach), "--run-ms", "0"}));
  }
  for (auto& p : peers) {
    EXPECT_EQ(p->Wait(60000), 0u);
    // The text after the check is built only when the check fails, so the first entry exists
    // whenever it is read.
    EXPECT_TRUE(p->Events("sent").empty()) << "a send failed: " << p->Events("sent")[0].dump();
  }
  // The senders have all exited; the receiving thread may still be handing
  // over the last packets (a peer's WaitFor returns at once once its process
  // is gone, so poll here).
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (received.load() < kSenders * kEach && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(received.load(), kSenders * kEach);
}

TEST_F(IpcWin, FullChannelAndOversizedMessagesFailInTime) {
  auto receiver = kit_.OpenReceiver("zv-test-full", false);
  ASSERT_TRUE(receiver);
  EXPECT_FALSE(kit_.OpenReceiver("zv-test-full", false)) << "a second receiver";
  // A slot holds one message whatever its length, so 16 one-byte messages fill the ring while
  // nobody receives.
  for (std::uint32_t i = 0; i < ipc::kRingSlots; ++i) ASSERT_TRUE(kit_.Send("zv-test-full", false, "m"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(kit_.Send("zv-test-full", false, "one too many"));
  const auto took = std::chrono::steady_clock::now() - start;
  // The send should give up after kSendWaitMs, 1000 ms; the bounds leave room for timer precision
  // and a busy machine.
  EXPECT_GE(took, 900ms);
  EXPECT_LE(took, 3000ms);
  // Takes the oldest message and frees one slot, which the next send fills again.
  EXPECT_EQ(receiver->Receive(100), "m");
  EXPECT_TRUE(kit_.Send("zv-test-full", false, "room again"));
  // A slot is 65536 bytes with 4 for the length, so 65532 bytes fit and these 65533 are refused.
  EXPECT_FALSE(kit_.Send("zv-test-full", false, std::string(ipc::kRingMaxMessage + 1, 'x')));
  receiver.reset();
  EXPECT_FALSE(kit_.Send("zv-test-full", false, "nobody listens"));
  EXPECT_FALSE(kit_.Send("zv-test-never-opened", false, "nobody ever listened"));
  // A new receiver starts empty.
  auto fresh = kit_.OpenReceiver("zv-test-full", false);
  ASSERT_TRUE(fresh);
  // The old receiver left 16 messages unread, and none of them may reach the new one.
  EXPECT_FALSE(fresh->Receive(100));
}

TEST_F(IpcWin, StatisticsAreSummedAcrossRuns) {
  platform::Win32RegistryStore registry;
  const std::wstring key = base::ProductPaths::kProductKey;
  // The value outlives the test in the user's registry and new counts are added to it, so earlier
  // runs' numbers have to go first.
  registry.WriteString(base::Hive::kCurrentUser, key, L"ipc_send_analysis", L"", base::RegView::k64);
  ipc::IpcContext sdk({&kit_, nullptr, {}});
  sdk.Start(20001);
  for (int run = 0; run < 2; ++run) {
    Peer installer(dir_, "run" + std::to_string(run),
                   {"--client", "10008", "--elevated", "0", "--ns", "local", "--send", R"(20001,80001,{})",
                    "--stats", "--run-ms", "0"});
    // Waiting for the exit keeps the runs one after the other, so the second adds its single send
    // to the first one's: 1 + 1 gives 2.
    EXPECT_EQ(installer.Wait(30000), 0u);
  }
  const auto stored = registry.ReadString(base::Hive::kCurrentUser, key, L"ipc_send_analysis", base::RegView::k64);
  ASSERT_TRUE(stored);
  // The JSON library sorts object keys by name, which makes a comparison of the exact text
  // possible.
  EXPECT_EQ(base::WideToUtf8(*stored), R"([[{"from":10008,"msg_id":80001,"to":20001},{"success":2,"total":2}]])");
}

// The DACL and label an object of the kit carries, as SDDL.
std::wstring ObjectSecurityText(const wchar_t* name) {
  // READ_CONTROL is enough to read the access list and label. Only mutexes can be opened this way,
  // so the name must end in _recv or _lock.
  HANDLE object = OpenMutexW(READ_CONTROL, FALSE, name);
  if (!object) return L"(cannot open)";
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring got;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION, nullptr,
                      nullptr, nullptr, nullptr, &sd) == ERROR_SUCCESS) {
    wchar_t* text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION, &text, nullptr)) {
      got = text;
      LocalFree(text);
    }
    // The descriptor and its text are separate allocations made by the system, and each is
    // released with LocalFree.
    LocalFree(sd);
  }
  CloseHandle(object);
  return got;
}

// Read back under Wine: SYSTEM, Administrators, interactive and
// authenticated users may use the objects (an installer elevated with another
// account's credentials still reaches the store), network logons are refused,
// nobody else is named, and the label keeps low-integrity processes from
// writing or reading.
TEST_F(IpcWin, ObjectsCarryTheProductSecurity) {
  auto receiver = kit_.OpenReceiver("zv-test-security", false);
  ASSERT_TRUE(receiver);
  const std::wstring got = ObjectSecurityText(L"Local\\zv_ipc_zv-test-security_lock");
  const std::string text = base::WideToUtf8(got);
  // The label part follows the access list in SDDL. Without one, find gives npos and the whole
  // text is kept.
  const std::string dacl = text.substr(0, text.find("S:"));
  // The P marks the list as protected, so no inherited entries can be added to it.
  EXPECT_EQ(dacl.rfind("D:P", 0), 0u) << text;
  // Rights may come back generic (in any order) or mapped to the mutex's own.
  const std::regex entries(R"(\((A|D);;[^;]*;;;([A-Z]{2}|S-[0-9-]+)\))");
  std::vector<std::string> found;
  for (std::sregex_iterator it(dacl.begin(), dacl.end(), entries), end; it != end; ++it) {
    found.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  // The order counts, since access checks go through entries from first to last: the network
  // refusal has to precede the grants. An entry (D;;GA;;;NU) becomes "D NU" here.
  EXPECT_EQ(found, (std::vector<std::string>{"D NU", "A SY", "A BA", "A IU", "A AU"})) << text;
  // Wine reads no label back; where one is read it must be ours.
  if (text.find("S:") != std::string::npos) {
    EXPECT_NE(text.find("ML;;NWNR;;;ME"), std::string::npos) << text;
  }
}

// A name taken first by someone else, with an access list open to everyone:
// the receiver refuses the channel instead of listening on the squatter's
// objects; once they are gone it opens normally.
TEST_F(IpcWin, SquattedChannelIsRefused) {
  PSECURITY_DESCRIPTOR open = nullptr;
  // Grants everyone full access with no refusal for network logons, so it differs from the kit's
  // own security.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;WD)", SDDL_REVISION_1, &open, nullptr));
  SECURITY_ATTRIBUTES sa{sizeof sa, open, FALSE};
  // Takes one name per pass, to show that a single foreign object is enough for a refusal.
  for (const wchar_t* suffix : {L"_recv", L"_lock"}) {
    SCOPED_TRACE(base::WideToUtf8(suffix));
    const std::wstring name = std::wstring(L"Local\\zv_ipc_zv-test-squat") + suffix;
    // Created without being owned, so the refusal below can't come from a mutex that is merely
    // held.
    HANDLE squat = CreateMutexW(&sa, FALSE, name.c_str());
    ASSERT_TRUE(squat);
    EXPECT_FALSE(kit_.OpenReceiver("zv-test-squat", false));
    CloseHandle(squat);
    // Succeeds only if the refused attempt kept no handle to the foreign object, which would keep
    // the name alive. This receiver goes at the end of the pass and frees the names for the next
    // one.
    auto receiver = kit_.OpenReceiver("zv-test-squat", false);
    EXPECT_TRUE(receiver);
  }
  LocalFree(open);
}

}  // namespace
