#include "services/self_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <deque>

namespace {

using net::HttpResponse;

// A response that passes the status and transport checks. Ok("") still counts as failed for a
// policy request, because that also needs a body.
HttpResponse Ok(std::string body) { return {std::move(body), "", 200, 0}; }

TEST(SelfUpdatePolicy, RequestBodyHasTheThreeKeysInByteOrderAndKeepsTheRecordOrder) {
  config::GlobalConfig c;
  // This is JSON held as text. It has to arrive as a string with escaped quotes, as the expected
  // body shows, and not as a nested object.
  c.from_source = R"({"channel_id":7,"app_id":"x"})";
  c.version = "2.1.0.3";
  nlohmann::ordered_json env;
  // Out of alphabetical order, so a sorted record would fail the comparison.
  env["z_first"] = 1;
  env["a_second"] = "two";
  EXPECT_EQ(services::BuildPolicyRequestBody(c, env),
            R"({"env_info":{"z_first":1,"a_second":"two"},"report_data":"{\"channel_id\":7,\"app_id\":\"x\"}",)"
            R"("version":"2.1.0.3"})");
  config::GlobalConfig defaults;
  EXPECT_EQ(services::BuildPolicyRequestBody(defaults, nlohmann::ordered_json::object()),
            R"({"env_info":{},"report_data":"","version":"1.0.0.0"})");
}

TEST(SelfUpdatePolicy, AnswerTable) {
  struct Case {
    const char* body;
    // Whether a policy comes back at all. need_update is compared only when it does, so the 0 in
    // the rejected rows is a filler.
    bool read;
    std::int32_t need_update;
  };
  // Rows with need_update 0 and 2 are expected to be read: the parser reports the value and
  // RequestSelfUpdatePolicy decides on it. Fractions such as 4.5 pass as numbers, but true and "1"
  // do not. 4294967297 is one more than 2 to the power 32, so it must be refused and not wrapped
  // to 1.
  const Case cases[] = {
      {R"({"msg":"SUCCESS","data":{"need_update":1,"policy_id":4,"supply_id":9,"download_url":"https://h/n.exe"}})", true, 1},
      // Any JSON number.
      {R"({"msg":"SUCCESS","data":{"need_update":1.0,"policy_id":4.5,"supply_id":-2,"download_url":""}})", true, 1},
      {R"({"msg":"SUCCESS","data":{"need_update":2,"policy_id":4,"supply_id":9,"download_url":"u"}})", true, 2},
      {R"({"msg":"SUCCESS","data":{"need_update":0,"policy_id":4,"supply_id":9,"download_url":"u"}})", true, 0},
      // Only the exact word.
      {R"({"msg":"success","data":{"need_update":1,"policy_id":4,"supply_id":9,"download_url":"u"}})", false, 0},
      {R"({"data":{"need_update":1,"policy_id":4,"supply_id":9,"download_url":"u"}})", false, 0},
      // Every member is required, with its type.
      {R"({"msg":"SUCCESS","data":{"need_update":1,"supply_id":9,"download_url":"u"}})", false, 0},
      {R"({"msg":"SUCCESS","data":{"need_update":1,"policy_id":4,"download_url":"u"}})", false, 0},
      {R"({"msg":"SUCCESS","data":{"need_update":1,"policy_id":4,"supply_id":9}})", false, 0},
      {R"({"msg":"SUCCESS","data":{"need_update":true,"policy_id":4,"supply_id":9,"download_url":"u"}})", false, 0},
      {R"({"msg":"SUCCESS","data":{"need_update":"1","policy_id":4,"supply_id":9,"download_url":"u"}})", false, 0},
      {R"({"msg":"SUCCESS","data":{"need_update":1,"policy_id":4,"supply_id":9,"download_url":5}})", false, 0},
      {R"({"msg":"SUCCESS","data":{"need_update":4294967297,"policy_id":4,"supply_id":9,"download_url":"u"}})", false, 0},
      {R"({"msg":"SUCCESS","data":[1]})", false, 0},
      {R"({"msg":"SUCCESS"})", false, 0},
      {R"([1,2])", false, 0},
      {"{not json", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto policy = services::ParsePolicyAnswer(c.body);
    ASSERT_EQ(policy.has_value(), c.read);
    if (policy) {
      EXPECT_EQ(policy->need_update, c.need_update);
    }
  }
  // The table looks only at need_update, so the other three members are checked here on a full
  // answer.
  const auto full = services::ParsePolicyAnswer(
      R"({"msg":"SUCCESS","data":{"need_update":1,"policy_id":4,"supply_id":9,"download_url":"https://h/n.exe"}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->policy_id, 4);
  EXPECT_EQ(full->supply_id, 9);
  EXPECT_EQ(full->download_url, "https://h/n.exe");
}

// Plays both transports from queues, counts the calls and remembers what the primary was sent.
// Transport() captures this, so the object must outlive the transport it returns.
struct Calls {
  // front() on an empty deque is undefined, so a case has to script at least as many answers as
  // calls it expects on that side.
  std::deque<HttpResponse> primary, fallback;
  int primary_calls = 0, fallback_calls = 0;
  std::string url, body;
  services::PolicyTransport Transport() {
    return {[this](const std::string& u, const std::string& b) {
              ++primary_calls;
              // Kept for the fallback's comparison and the test's own, which means the primary has
              // to be called first.
              url = u;
              body = b;
              HttpResponse r = primary.front();
              primary.pop_front();
              return r;
            },
            [this](const std::string&, const std::string& b) {
              ++fallback_calls;
              // The second attempt must repeat the first one's body unchanged.
              EXPECT_EQ(b, body);
              HttpResponse r = fallback.front();
              fallback.pop_front();
              return r;
            }};
  }
};

// The smallest complete answer that leads to an update; the tests recognise it by its download
// address.
const char kUpdate[] = R"({"msg":"SUCCESS","data":{"need_update":1,"policy_id":1,"supply_id":2,"download_url":"https://h/new.exe"}})";

TEST(SelfUpdatePolicy, OneAttemptEachThenTheAnswer) {
  struct Case {
    const char* name;
    std::deque<HttpResponse> primary, fallback;
    int fallback_calls;
    bool update;
  };
  // Rows with no fallback answer are those where the fallback must stay unused. In "both fail" the
  // two sides fail differently, by transport error and by status, and the result is simply empty.
  const std::vector<Case> cases = {
      {"primary answers", {Ok(kUpdate)}, {}, 0, true},
      {"server error then fallback", {{"", "", 503, 0}}, {Ok(kUpdate)}, 1, true},
      {"transport error then fallback", {{"", "", 0, 7}}, {Ok(kUpdate)}, 1, true},
      {"empty body counts as failed", {Ok("")}, {Ok(kUpdate)}, 1, true},
      {"both fail", {{"", "", 0, 7}}, {{"", "", 502, 0}}, 1, false},
      {"no update", {Ok(R"({"msg":"SUCCESS","data":{"need_update":2,"policy_id":1,"supply_id":2,"download_url":"u"}})")}, {}, 0, false},
      // A readable "no" from the primary is the answer: no fallback.
      {"lower-case msg", {Ok(R"({"msg":"success","data":{}})")}, {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Calls calls;
    // Copied because the transport pops its answers while the table is const.
    calls.primary = c.primary;
    calls.fallback = c.fallback;
    config::GlobalConfig config;
    const auto policy = services::RequestSelfUpdatePolicy(config, "https://svc/v3/zntv_get_downloader_policy",
                                                          nlohmann::ordered_json::object(), calls.Transport());
    // Holds in each row: a failed primary is never retried, only replaced by the fallback.
    EXPECT_EQ(calls.primary_calls, 1);
    EXPECT_EQ(calls.fallback_calls, c.fallback_calls);
    EXPECT_EQ(calls.url, "https://svc/v3/zntv_get_downloader_policy");
    ASSERT_EQ(policy.has_value(), c.update);
    if (policy) {
      EXPECT_EQ(policy->download_url, "https://h/new.exe");
    }
  }
}

TEST(SelfUpdateDownload, FallbackOnlyWhenThePrimaryFailed) {
  struct Case {
    HttpResponse primary, fallback;
    int fallback_calls;
    bool fetched;
  };
  // The first row succeeds with an empty body, which a policy request would treat as failed. The
  // last has status 200 but transport error 23, so the status alone does not make a download good.
  const Case cases[] = {
      {{"", "", 200, 0}, {}, 0, true},
      {{"", "", 404, 0}, {"", "", 200, 0}, 1, true},
      {{"", "", 0, 28}, {"", "", 0, 12029}, 1, false},
      {{"", "", 200, 23}, {"", "", 500, 0}, 1, false},
  };
  for (const Case& c : cases) {
    int fallback_calls = 0;
    const bool fetched = services::DownloadSuccessor(
        "https://h/new.exe", "C:/tmp/x.exe",
        {[&](const std::string&, const std::filesystem::path&) { return c.primary; },
         [&](const std::string& url, const std::filesystem::path& path) {
           ++fallback_calls;
           EXPECT_EQ(url, "https://h/new.exe");
           EXPECT_EQ(path, std::filesystem::path("C:/tmp/x.exe"));
           return c.fallback;
         }});
    EXPECT_EQ(fallback_calls, c.fallback_calls);
    EXPECT_EQ(fetched, c.fetched);
  }
}

TEST(SelfUpdateSuccessor, OnlyHttpsAddressesAndNewerBuilds) {
  // The scheme matches in any case, and a numeric host with a port is as good as a name.
  for (const char* url : {"https://dl.example/x.exe", "HTTPS://h/x", "https://127.0.0.1:8443/installer/s.exe"}) {
    EXPECT_TRUE(services::IsAcceptedSuccessorUrl(url)) << url;
  }
  for (const char* url : {"http://dl.example/x.exe", "", "https://", "https:///x", "ftp://h/x", "file:///C:/x.exe",
                          " https://h/x", "httpsx://h/x", "\\\\server\\x.exe"}) {
    EXPECT_FALSE(services::IsAcceptedSuccessorUrl(url)) << url;
  }
  using services::FileVersion;
  // Packs four parts, each below 65536, or it would spill into its neighbour. Shifts bind tighter
  // than |, so no brackets are needed.
  auto v = [](std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
    return FileVersion{a << 48 | b << 32 | c << 16 | d};
  };
  EXPECT_TRUE(services::IsNewerSuccessor(v(1, 0, 0, 1), v(1, 0, 0, 0)));
  // The largest possible lower parts must not outweigh one step of the major version.
  EXPECT_TRUE(services::IsNewerSuccessor(v(2, 0, 0, 0), v(1, 65535, 65535, 65535)));
  EXPECT_FALSE(services::IsNewerSuccessor(v(1, 0, 0, 0), v(1, 0, 0, 0)));  // the same build
  EXPECT_FALSE(services::IsNewerSuccessor(v(0, 9, 9, 9), v(1, 0, 0, 0)));  // a downgrade
  EXPECT_EQ(v(5, 3, 0, 12).Text(), "5.3.0.12");
}

TEST(SelfUpdateSuccessor, FileNameAndArguments) {
  EXPECT_EQ(services::SuccessorFileName(0), L"quillon_installer_0.exe");
  // The remainder of division by 10000 is the last four decimal digits, here 4321.
  EXPECT_EQ(services::SuccessorFileName(133'793'040'000'004'321ull), L"quillon_installer_4321.exe");
  // The remainder 7 is written without leading zeros, so the file name varies in length.
  EXPECT_EQ(services::SuccessorFileName(10'007), L"quillon_installer_7.exe");
  EXPECT_EQ(services::SuccessorFileName(9'999), L"quillon_installer_9999.exe");
  // The trailing space belongs to the expected text.
  EXPECT_EQ(services::SuccessorArguments(), L"--disable-self-update \"1\" ");
}

}  // namespace
