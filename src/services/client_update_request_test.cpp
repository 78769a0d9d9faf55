#include "services/client_update_request.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using net::HttpResponse;

// The second component writes size as 2.9e3 and type as 3.0, to show that floating numbers are
// accepted and read as 2900 and 3.
const std::string kGood = R"({"code":0,"data":{"version":"5.3.0.0","exp_id":"e7","components":[
  {"size":1048576,"type":2,"name":"engine","url":"https://cdn/engine.7z","md5":"0cc175b9c0f1b6a831c399e269772661","version":"5.3.0.0"},
  {"size":2.9e3,"type":3.0,"name":"store","url":"https://cdn/store.7z","md5":"92eb5ffee6ae2fec3ad71c777531578f","version":"2.0"}]}})";

// Scripted transports: each call takes the next answer; the last one repeats.
struct Script {
  // A queue must hold an answer before its transport is called, as front() on an empty deque is
  // undefined. Tests that leave fallback empty rely on it not being called.
  std::deque<HttpResponse> primary, fallback;
  int primary_calls = 0, fallback_calls = 0, waits = 0;
  std::string last_body;
  services::UpdateRequestTransport Transport() {
    // Copies the answer before removing it. The last entry stays, so a single one can serve all 15
    // attempts.
    auto next = [](std::deque<HttpResponse>& q) {
      HttpResponse r = q.front();
      if (q.size() > 1) q.pop_front();
      return r;
    };
    // The functions hold a pointer to this Script, which must outlive the transport and stay where
    // it is. Their order is that of the struct's members: primary, fallback, wait.
    return {[this, next](const std::string&, const std::string& body) {
              ++primary_calls;
              last_body = body;
              return next(primary);
            },
            [this, next](const std::string&, const std::string&) {
              ++fallback_calls;
              return next(fallback);
            },
            [this](std::chrono::milliseconds w) {
              // Checks the length asked for and returns at once; a real wait would make 15
              // failures take 30 s.
              EXPECT_EQ(w.count(), 2000);
              ++waits;
            }};
  }
};

// The members are body, header, HTTP status and transport error, in that order.
HttpResponse Ok(const std::string& body) { return {body, "HTTP/1.1 200 OK\r\n\r\n", 200, 0}; }

TEST(RequestClientUpdateInfo, FirstAnswerAndBody) {
  config::GlobalConfig c;
  // Bit 32 is set on purpose: only the low half, 0xBCD or 3021, may show up as supply_channel.
  c.channel_id = 0x100000BCDull;
  Script s;
  s.primary = {Ok(kGood)};
  const auto result = services::RequestClientUpdateInfo(c, "https://h/v3/zntv_client_update",
                                                       {{"os", "10"}, {"arch", "x64"}}, s.Transport());
  ASSERT_TRUE(result);
  const auto& info = result.info;
  EXPECT_EQ(info->version, "5.3.0.0");
  EXPECT_EQ(info->exp_id, "e7");
  ASSERT_EQ(info->components.size(), 2u);
  EXPECT_EQ(info->components[1].size, 2900u);
  EXPECT_EQ(info->components[1].type, 3);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(s.primary_calls, 1);
  EXPECT_EQ(s.waits, 0);
  // Compared as text, so member order counts: "os" stays ahead of "arch" as given, not sorted. The
  // expected guid holds only while VexlorDeviceId returns 32 zeros in the test process.
  EXPECT_EQ(s.last_body,
            R"({"env_info":{"os":"10","arch":"x64"},"guid":"00000000000000000000000000000000","oem_type":0,"scene":2,"supply_channel":3021})");
}

TEST(RequestClientUpdateInfo, EmptyBodyAndErrorsAreRetried) {
  config::GlobalConfig c;
  Script s;
  // One answer for each kind of failure: a 200 without a body, a transport error and an HTTP error
  // status. The three failures cause three waits and the fourth call succeeds, which leaves the
  // exit code at 0.
  s.primary = {Ok(""), HttpResponse{"", "", 0, 7}, HttpResponse{"busy", "", 503, 0}, Ok(kGood)};
  const auto result = services::RequestClientUpdateInfo(c, "u", {}, s.Transport());
  ASSERT_TRUE(result);
  EXPECT_EQ(s.primary_calls, 4);
  EXPECT_EQ(s.waits, 3);
  EXPECT_EQ(s.fallback_calls, 0);
  EXPECT_EQ(result.exit_code, 0);
}

TEST(RequestClientUpdateInfo, FallbackAfterFifteenFailures) {
  config::GlobalConfig c;
  Script s;
  s.primary = {HttpResponse{"", "", 0, 35}};
  s.fallback = {Ok(kGood)};
  const auto got = services::RequestClientUpdateInfo(c, "u", {}, s.Transport());
  ASSERT_TRUE(got);
  EXPECT_EQ(s.primary_calls, 15);
  EXPECT_EQ(s.waits, 15);  // the fifteenth failure waits too
  EXPECT_EQ(s.fallback_calls, 1);
  EXPECT_EQ(got.exit_code, 1);  // kept although the fallback worked
  EXPECT_EQ(got.detail_code[0], 0);
  EXPECT_EQ(got.detail_code[1], 35);

  // Now both transports fail. The differing numbers show that each code lands in its own slot: 502
  // and 0 from libcurl, 404 and 12029 from the fallback.
  config::GlobalConfig d;
  Script t;
  t.primary = {HttpResponse{"", "", 502, 0}};
  t.fallback = {HttpResponse{"", "", 404, 12029}};
  const auto failed = services::RequestClientUpdateInfo(d, "u", {}, t.Transport());
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.detail_code, (std::array<std::int32_t, 4>{502, 0, 404, 12029}));
}

// Attempts that each take `spent` before failing: slow failures share the
// answer budget, quick ones get every attempt; the fallback follows either way.
TEST(RequestClientUpdateInfo, SlowFailuresShareTheAnswerBudget) {
  using std::chrono::seconds;
  struct Case {
    seconds spent;
    int attempts;
  };
  for (const Case& k : {Case{seconds(0), 15}, Case{seconds(1), 15}, Case{seconds(3), 7}, Case{seconds(10), 2},
                        Case{seconds(25), 1}}) {
    config::GlobalConfig c;
    Script s;
    s.primary = {HttpResponse{"", "", 0, 28}};
    s.fallback = {Ok(kGood)};
    auto transport = s.Transport();
    std::chrono::steady_clock::time_point clock{};
    auto primary = transport.primary;
    transport.primary = [&](const std::string& url, const std::string& body) {
      clock += k.spent;
      return primary(url, body);
    };
    auto wait = transport.wait;
    transport.wait = [&](std::chrono::milliseconds w) {
      clock += w;  // waits are not counted against the budget
      wait(w);
    };
    transport.now = [&] { return clock; };
    const auto got = services::RequestClientUpdateInfo(c, "u", {}, transport);
    EXPECT_TRUE(got) << k.spent.count();
    EXPECT_EQ(s.primary_calls, k.attempts) << k.spent.count();
    EXPECT_EQ(s.waits, k.attempts) << k.spent.count();
    EXPECT_EQ(s.fallback_calls, 1) << k.spent.count();
    EXPECT_EQ(got.exit_code, 1) << k.spent.count();
    EXPECT_EQ(got.detail_code[1], 28) << k.spent.count();
  }
}

// A slow answer that comes is taken, however much of the budget it used.
TEST(RequestClientUpdateInfo, ASlowAnswerInsideItsTimeLimitIsTaken) {
  config::GlobalConfig c;
  Script s;
  s.primary = {HttpResponse{"", "", 0, 28}, Ok(kGood)};
  auto transport = s.Transport();
  std::chrono::steady_clock::time_point clock{};
  auto primary = transport.primary;
  transport.primary = [&](const std::string& url, const std::string& body) {
    clock += std::chrono::seconds(9);
    return primary(url, body);
  };
  transport.now = [&] { return clock; };
  const auto got = services::RequestClientUpdateInfo(c, "u", {}, transport);
  ASSERT_TRUE(got);
  EXPECT_EQ(s.primary_calls, 2);
  EXPECT_EQ(s.fallback_calls, 0);
  EXPECT_EQ(got.exit_code, 0);
}

TEST(RequestClientUpdateInfo, UnusableAnswersGiveSix) {
  const char* answers[] = {
      "not json",
      "[1,2]",
      R"({"data":{}})",
      R"({"code":1,"data":{"version":"1","components":[]}})",
      R"({"code":"0","data":{"version":"1","components":[]}})",
      R"({"code":0,"data":{"version":"5","components":[]}})",
      R"({"code":0,"data":{"version":"5","components":[{"size":1,"type":2,"name":"a","url":"u","version":"1"}]}})",
      R"({"code":0,"data":{"version":"5","components":{}}})",
      R"({"code":0,"data":{"components":[]}})",
      R"({"code":0,"data":{"version":"5","components":[{"size":"1","type":2,"name":"a","url":"u","md5":"m","version":"1"}]}})",
      R"({"code":0,"data":{"version":"5","components":[{"size":-1e300,"type":2,"name":"a","url":"u","md5":"m","version":"1"}]}})",
      // Names become file and folder names: any that would leave the component folder are refused.
      R"({"code":0,"data":{"version":"5","components":[{"size":1,"type":2,"name":"..\\..\\Windows\\x","url":"u","md5":"m","version":"1"}]}})",
      R"({"code":0,"data":{"version":"5","components":[{"size":1,"type":2,"name":"../x","url":"u","md5":"m","version":"1"}]}})",
      R"({"code":0,"data":{"version":"5","components":[{"size":1,"type":2,"name":"..","url":"u","md5":"m","version":"1"}]}})",
      R"({"code":0,"data":{"version":"5","components":[{"size":1,"type":2,"name":"C:x","url":"u","md5":"m","version":"1"}]}})",
      R"({"code":0,"data":{"version":"5","components":[{"size":1,"type":2,"name":"","url":"u","md5":"m","version":"1"}]}})",
      R"({"code":0,"data":{"version":"5","components":[{"size":1,"type":2,"name":"a\u0000b","url":"u","md5":"m","version":"1"}]}})",
  };
  for (const char* answer : answers) {
    config::GlobalConfig c;
    Script s;
    s.primary = {Ok(answer)};
    const auto result = services::RequestClientUpdateInfo(c, "u", {}, s.Transport());
    EXPECT_FALSE(result) << answer;
    EXPECT_EQ(result.exit_code, 6) << answer;
    // An answer that arrives but cannot be used is not asked for again; only failed exchanges are
    // retried.
    EXPECT_EQ(s.primary_calls, 1) << answer;
  }
}

TEST(RequestClientUpdateInfo, UnserialisableBodyGives104) {
  config::GlobalConfig c;
  Script s;
  s.primary = {Ok(kGood)};
  // These bytes are not UTF-8, so writing the body throws before anything is posted, hence no
  // calls at all.
  const auto result = services::RequestClientUpdateInfo(c, "u", {{"bad", "\xff\xfe"}}, s.Transport());
  EXPECT_FALSE(result);
  EXPECT_EQ(result.exit_code, 104);
  EXPECT_EQ(s.primary_calls, 0);
}

TEST(ClientUpdateInfo, WritesBackWithoutGainingExpId) {
  data::ClientUpdateInfo info = nlohmann::json::parse(
      R"({"version":"5","components":[{"size":1,"type":2,"name":"a","url":"u","md5":"m","version":"1"}]})");
  EXPECT_FALSE(info.exp_id);
  // The absent exp_id must stay absent instead of coming back as null. "components" now precedes
  // "version" because the keys are written in byte order.
  EXPECT_EQ(nlohmann::json(info).dump(),
            R"({"components":[{"md5":"m","name":"a","size":1,"type":2,"url":"u","version":"1"}],"version":"5"})");
}

}  // namespace
