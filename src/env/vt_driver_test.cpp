/*
 * Checks VtDriverQuery against a scripted DriverControl, without touching a real service manager.
 * Each test sets the fake's answers, runs a query and then looks at the result, the values passed
 * to the state writer and the recorded call order. Between them the tests cover the answer words,
 * the tolerated errors, the failing steps and the caching.
 */
#include "env/vt_driver.h"

#include <gtest/gtest.h>

namespace env {
namespace {

// A service manager that records the calls and answers as configured.
class FakeControl : public DriverControl {
 public:
  std::vector<std::string> calls;
  // The defaults let each step succeed and answer "enabled", so a test sets only the step it wants
  // to change.
  bool manager = true;
  std::uint32_t create_result = 0;
  bool open_existing = true;
  std::uint32_t start_result = 0;
  bool device = true;
  std::optional<std::uint32_t> answer = 0x2000;
  std::uint32_t last_input = 0;

  bool EnableDebugPrivilege(bool enable) override {
    calls.push_back(enable ? "privilege on" : "privilege off");
    return true;
  }
  void RemoveService(const std::wstring&) override { calls.push_back("remove leftover"); }
  bool OpenManager() override {
    calls.push_back("open manager");
    return manager;
  }
  std::uint32_t CreateDriverService(const std::wstring& name, const std::wstring& file) override {
    calls.push_back("create " + std::string(name.begin(), name.end()) + " " + std::string(file.begin(), file.end()));
    return create_result;
  }
  bool OpenExistingService(const std::wstring&) override {
    calls.push_back("open existing");
    return open_existing;
  }
  std::uint32_t StartDriverService() override {
    calls.push_back("start");
    return start_result;
  }
  bool OpenDevice(const std::wstring& name) override {
    calls.push_back("open " + std::string(name.begin(), name.end()));
    return device;
  }
  std::optional<std::uint32_t> Control(std::uint32_t code, std::uint32_t input) override {
    calls.push_back("control " + std::to_string(code));
    last_input = input;
    return answer;
  }
  void Cleanup() override { calls.push_back("cleanup"); }
};

struct Outcome {
  int result;
  std::vector<std::int64_t> written;
  std::vector<std::string> calls;
};

// The query borrows `fake` and `written` by reference; the outcome takes copies, so it stays valid
// after both are gone.
Outcome QueryWith(FakeControl& fake) {
  std::vector<std::int64_t> written;
  VtDriverQuery query(fake, L"C:\\app\\cpuinfo_signed.sys", [&](std::int64_t v) { written.push_back(v); });
  const int result = query.Query();
  return {result, written, fake.calls};
}

TEST(VtDriver, AnswersMapToStates) {
  // 0x3000 has the bits of both known words and must still count as unknown, which a bit test in
  // Ask would get wrong.
  const std::pair<std::optional<std::uint32_t>, int> cases[] = {
      {0x2000, 1}, {0x1000, 0}, {0x3000, -1}, {std::nullopt, -1}};
  for (const auto& [answer, state] : cases) {
    FakeControl fake;
    fake.answer = answer;
    const Outcome o = QueryWith(fake);
    EXPECT_EQ(o.result, state);
    EXPECT_EQ(o.written, std::vector<std::int64_t>{state});  // an unknown answer is written as -1
    EXPECT_EQ(fake.last_input, kVtQueryWord);
  }
  FakeControl fake;
  // The whole order is compared: the privilege encloses everything, and cleanup comes before it is
  // dropped. 2236416 is kVtControlCode, 0x222000, in decimal.
  EXPECT_EQ(QueryWith(fake).calls,
            (std::vector<std::string>{"privilege on", "remove leftover", "open manager",
                                      "create GET_VT C:\\app\\cpuinfo_signed.sys", "start", "open \\\\.\\InfoDriver",
                                      "control 2236416", "cleanup", "privilege off"}));
}

TEST(VtDriver, AnExistingServiceIsOpenedAndARunningOneUsed) {
  for (std::uint32_t exists : {997u, 1073u}) {
    FakeControl fake;
    fake.create_result = exists;
    // Error 1056 must not end the query; the default answer then gives 1.
    fake.start_result = 1056;  // already running
    const Outcome o = QueryWith(fake);
    EXPECT_EQ(o.result, 1);
    EXPECT_NE(std::find(o.calls.begin(), o.calls.end(), "open existing"), o.calls.end());
  }
}

TEST(VtDriver, FailuresBeforeTheAnswerWriteNothing) {
  // One case for each step that can fail, in the order Ask takes them. Error 5 is not one of the
  // two tolerated creation errors, while 1073 leads on to the failing open.
  auto cases = std::vector<std::function<void(FakeControl&)>>{
      [](FakeControl& f) { f.manager = false; },       [](FakeControl& f) { f.create_result = 5; },
      [](FakeControl& f) { f.create_result = 1073; f.open_existing = false; },
      [](FakeControl& f) { f.start_result = 577; },  // driver signature refused
      [](FakeControl& f) { f.device = false; }};
  for (auto& setup : cases) {
    FakeControl fake;
    setup(fake);
    const Outcome o = QueryWith(fake);
    EXPECT_EQ(o.result, -1);
    EXPECT_TRUE(o.written.empty());
    EXPECT_EQ(o.calls.back(), "privilege off");  // on every path
    EXPECT_EQ(std::find(o.calls.begin(), o.calls.end(), "control 2236416"), o.calls.end());
  }
}

TEST(VtDriver, AskedOncePerProcessEvenWhenItFailed) {
  FakeControl fake;
  fake.device = false;
  std::vector<std::int64_t> written;
  VtDriverQuery query(fake, L"x.sys", [&](std::int64_t v) { written.push_back(v); });
  EXPECT_EQ(query.Query(), -1);
  const size_t calls = fake.calls.size();
  // A second attempt would now succeed and return 1, so -1 with an unchanged call count shows that
  // the failure itself was cached.
  fake.device = true;
  EXPECT_EQ(query.Query(), -1);
  EXPECT_EQ(fake.calls.size(), calls);
}

}  // namespace
}  // namespace env
