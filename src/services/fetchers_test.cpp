/*
 * Drives the fetchers through a scripted service and a map standing in for the settings store, so
 * both the request text and the handling of each answer can be checked without a network. Each
 * test fills a Fake, hands its Env() to a Fetchers and then reads back the returned value, the
 * recorded posts and the stored rows. The feedback tests follow a recall answer down to JSON text
 * nested inside a string. The app detail tests tell three sources apart: the service, the object's
 * memory and the stored copy.
 */
#include "services/fetchers.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using net::HttpResponse;
using services::AppDetail;
using services::Fetchers;

// Status 200 with transport error 0, the pair that counts as success. Failures in the tables are
// written out by hand: {"", "", 500, 0} is a status error, {"", "", 0, 7} a transport error.
HttpResponse Ok(std::string body) { return {std::move(body), "", 200, 0}; }

// A scripted service and an in-memory settings store.
struct Fake {
  // Used from the front. The last answer stays in place, so a one-element script serves any number
  // of requests.
  std::vector<HttpResponse> answers;
  std::vector<std::pair<std::string, std::string>> posts;  // url, body
  std::map<std::string, std::string> stored;
  // The callbacks capture this, so the Fake has to stay alive and at the same address for as long
  // as a Fetchers built from it is used.
  services::FetcherEnv Env() {
    return {[this](const std::string& url, const std::string& body) {
              posts.emplace_back(url, body);
              // An empty script throws std::out_of_range here, so a test must set answers before
              // its first fetch.
              HttpResponse r = answers.at(0);
              if (answers.size() > 1) answers.erase(answers.begin());
              return r;
            },
            [](services::Service s) { return "https://svc" + services::ServicePath(s); },
            [] { return std::string("0A1B2C3D-0001-0002-0304-05060708090A"); },
            [] {
              // Inserted with "z" before "a" on purpose: a request that sorted the record would
              // show up as a changed body.
              nlohmann::ordered_json env;
              env["z"] = 1;
              env["a"] = 2;
              return env;
            },
            [this](const std::string& key) -> std::optional<std::string> {
              const auto it = stored.find(key);
              if (it == stored.end()) return std::nullopt;
              return it->second;
            },
            [this](const std::string& key, const std::string& value) { stored[key] = value; }};
  }
};

// Wraps the given text in the queue, items, fieldS, content path of a recall answer. The text goes
// in as a JSON string, not as nested JSON, so it is escaped by dump() and the fetcher has to parse
// it a second time. That is also how "{not json" can sit inside an otherwise valid answer.
std::string Recall(const std::string& content_json_text) {
  nlohmann::json answer;
  answer["queue"] = nlohmann::json::array({{{"items", nlohmann::json::array({{{"fieldS", {{"content", content_json_text}}}}})}}});
  return answer.dump();
}

TEST(Fetchers, RecallRequestBody) {
  Fake fake;
  fake.answers = {Ok(Recall("[]"))};
  Fetchers fetchers(fake.Env());
  fetchers.FetchKXGroupCfg();
  ASSERT_EQ(fake.posts.size(), 1u);
  EXPECT_EQ(fake.posts[0].first, "https://svc/v3/zntv_recall");
  // Compared as a whole text, so key order and the absence of spaces are pinned along with the
  // values.
  EXPECT_EQ(fake.posts[0].second,
            R"({"condition":{"bid":"zntv","listS":{"error_code":{"repStr":["0"]},"scene":{"repStr":["unkown"]}}},)"
            R"("reqHead":{"cmd":"RecallBbsFeedbackCfg","requestId":"0A1B2C3D-0001-0002-0304-05060708090A"}})");
  // Asks again on the same object. The one scripted answer is reused, and posts[1] exists only
  // because the feedback configuration is requested anew each time, unlike an app detail.
  fetchers.FetchKXGroupCfg("install");
  EXPECT_NE(fake.posts[1].second.find(R"("scene":{"repStr":["install"]})"), std::string::npos);
}

TEST(Fetchers, FeedbackGroupTable) {
  // Expected fallbacks come from a default-constructed record, so the table keeps holding if the
  // built-in number or link changes.
  const services::FeedbackInfo defaults;
  struct Case {
    const char* name;
    HttpResponse answer;
    std::string number, link;
  };
  // The number is read before the link and a failure ends the reading. In "number as text" the
  // link "l" is well formed, yet the default link is expected because the number already failed.
  const std::vector<Case> cases = {
      {"number and link", Ok(Recall(R"([{"kx_number":12345,"kx_group_link":"https://kx/g/12345"}])")), "12345",
       "https://kx/g/12345"},
      // The number is taken before the link fails: the new number, the default link.
      {"bad link keeps the new number", Ok(Recall(R"([{"kx_number":777,"kx_group_link":5}])")), "777",
       defaults.group_link},
      {"content not JSON", Ok(Recall("{not json")), defaults.group_number, defaults.group_link},
      {"content an empty array", Ok(Recall("[]")), defaults.group_number, defaults.group_link},
      {"number as text", Ok(Recall(R"([{"kx_number":"12345","kx_group_link":"l"}])")), defaults.group_number,
       defaults.group_link},
      {"no queue: null, no content", Ok(R"({"other":1})"), defaults.group_number, defaults.group_link},
      {"queue of the wrong kind", Ok(R"({"queue":"x"})"), defaults.group_number, defaults.group_link},
      {"empty queue", Ok(R"({"queue":[]})"), defaults.group_number, defaults.group_link},
      {"server error", {"", "", 500, 0}, defaults.group_number, defaults.group_link},
      {"transport error", {"", "", 0, 7}, defaults.group_number, defaults.group_link},
      {"empty body", Ok(""), defaults.group_number, defaults.group_link},
      {"answer not JSON", Ok("<html>"), defaults.group_number, defaults.group_link},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Fake and a new Fetchers for each case, so no answer or cached value leaks from one row
    // to the next.
    Fake fake;
    fake.answers = {c.answer};
    const services::FeedbackInfo info = Fetchers(fake.Env()).FetchKXGroupCfg();
    EXPECT_EQ(info.group_number, c.number);
    EXPECT_EQ(info.group_link, c.link);
  }
}

// Separates two outcomes on the way to fieldS: a missing or empty step gives null, while a step of
// the wrong kind throws std::invalid_argument. Items as an object and an array at the top both
// belong to the second group.
TEST(Fetchers, RecallFieldsAlongThePath) {
  EXPECT_TRUE(services::RecallFields(nlohmann::json::object()).is_null());
  EXPECT_TRUE(services::RecallFields(nlohmann::json::parse(R"({"queue":[{"items":[]}]})")).is_null());
  EXPECT_EQ(services::RecallFields(nlohmann::json::parse(R"({"queue":[{"items":[{"fieldS":{"a":1}}]}]})")),
            nlohmann::json::parse(R"({"a":1})"));
  EXPECT_THROW(services::RecallFields(nlohmann::json::parse(R"({"queue":[{"items":{"x":1}}]})")),
               std::invalid_argument);
  EXPECT_THROW(services::RecallFields(nlohmann::json::array()), std::invalid_argument);
}

// Leaves out "developer" and writes game_type as 3.0, to show that the one is optional and the
// other is accepted as a number and kept as the integer 3.
const char kDetail[] =
    R"({"data":{"apps":{"com.game.one":{"pkg_name":"com.game.one","app_name":"One","icon":"https://i/1.png",)"
    R"("downloader_icon":"https://i/d1.png","game_type":3.0}}}})";

TEST(Fetchers, AppDetailFromServiceThenMemory) {
  Fake fake;
  fake.answers = {Ok(kDetail)};
  Fetchers fetchers(fake.Env());
  const auto first = fetchers.FetchAppDetail("com.game.one");
  // Fatal on purpose, since the lines below dereference the optional.
  ASSERT_TRUE(first);
  EXPECT_EQ(first->app_name, "One");
  EXPECT_EQ(first->game_type, 3);
  EXPECT_FALSE(first->developer);
  EXPECT_EQ(fake.posts[0].first, "https://svc/v3/zntv_get_app_detail");
  // The outer keys are in byte order, but env_info keeps "z" before "a" as the callback built it.
  EXPECT_EQ(fake.posts[0].second, R"({"env_info":{"z":1,"a":2},"pkg_name":"com.game.one"})");
  // Stored with its members in byte order, no "developer".
  EXPECT_EQ(fake.stored.at("quillon.com.game.one.fetcher.cache.app_detail"),
            R"({"app_name":"One","downloader_icon":"https://i/d1.png","game_type":3,"icon":"https://i/1.png",)"
            R"("pkg_name":"com.game.one"})");
  // Second ask: memory, no request.
  const auto second = fetchers.FetchAppDetail("com.game.one");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->icon, "https://i/1.png");
  // The count is what proves the memory hit: the Fake would have given the same answer again, so
  // equal values alone would not show it.
  EXPECT_EQ(fake.posts.size(), 1u);
}

// Pins when the stored copy may stand in. It does when the service answered but the app could not
// be read from the answer. It does not when the request itself failed, even though a usable copy
// exists.
TEST(Fetchers, AppDetailStoredCopyOnlyForAnAnswerWithoutTheApp) {
  // Differs from kDetail in its name and in having a developer, so a result shows which source it
  // came from.
  const std::string stored =
      R"({"app_name":"Old","developer":"Dev","downloader_icon":"d","game_type":1,"icon":"i","pkg_name":"com.game.one"})";
  struct Case {
    const char* name;
    HttpResponse answer;
    bool has_stored;
    // Empty when no detail at all is expected.
    std::optional<std::string> app_name;
  };
  const std::vector<Case> cases = {
      {"answer without the app, stored copy", Ok(R"({"data":{"apps":{}}})"), true, "Old"},
      {"answer without the app, nothing stored", Ok(R"({"data":{"apps":{}}})"), false, std::nullopt},
      {"app missing a member, stored copy", Ok(R"({"data":{"apps":{"com.game.one":{"pkg_name":"p"}}}})"), true, "Old"},
      {"answer not JSON, stored copy", Ok("nope"), true, "Old"},
      {"transport failure ignores the stored copy", {"", "", 0, 28}, true, std::nullopt},
      {"server error ignores the stored copy", {"", "", 503, 0}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake fake;
    // The first answer is the case's own, the second serves the repeated ask at the end of the
    // loop.
    fake.answers = {c.answer, Ok(kDetail)};
    // Seeds the row under the key the fetcher itself computes, so the lookup cannot miss because
    // of a differing key.
    if (c.has_stored) fake.stored[Fetchers::AppDetailKey("com.game.one")] = stored;
    Fetchers fetchers(fake.Env());
    const auto detail = fetchers.FetchAppDetail("com.game.one");
    ASSERT_EQ(detail.has_value(), c.app_name.has_value());
    if (detail) {
      EXPECT_EQ(detail->app_name, *c.app_name);
      EXPECT_EQ(detail->developer, std::optional<std::string>("Dev"));
    }
    // A stored copy is not kept in memory: the next ask goes to the service.
    fetchers.FetchAppDetail("com.game.one");
    EXPECT_EQ(fake.posts.size(), 2u);
  }
}

// Two kinds of unusable row: valid JSON lacking required members, and text that is not JSON. Each
// is read by a fresh Fetchers and gives an empty result, not an exception.
TEST(Fetchers, UnreadableStoredRowIsAbsent) {
  Fake fake;
  fake.answers = {Ok(R"({"data":{"apps":{}}})")};
  fake.stored[Fetchers::AppDetailKey("p")] = R"({"app_name":"x"})";
  EXPECT_FALSE(Fetchers(fake.Env()).FetchAppDetail("p"));
  fake.stored[Fetchers::AppDetailKey("p")] = "garbage";
  EXPECT_FALSE(Fetchers(fake.Env()).FetchAppDetail("p"));
}

TEST(Fetchers, AppDetailReadWriteRoundTrip) {
  AppDetail d{"p", "名字", "i", "d", -4, std::string("dev")};
  const std::string text = services::WriteAppDetail(d);
  EXPECT_EQ(text, R"({"app_name":"名字","developer":"dev","downloader_icon":"d","game_type":-4,"icon":"i","pkg_name":"p"})");
  const auto back = services::ReadAppDetail(nlohmann::json::parse(text));
  ASSERT_TRUE(back);
  // Comparing the rewritten text checks all six members at once.
  EXPECT_EQ(services::WriteAppDetail(*back), text);
  std::string error;
  // Being optional does not excuse a wrong type: a numeric developer rejects the whole record, and
  // the error text names the member.
  EXPECT_FALSE(services::ReadAppDetail(nlohmann::json::parse(R"({"pkg_name":"p","app_name":"a","icon":"i",)"
                                                             R"("downloader_icon":"d","game_type":1,"developer":7})"),
                                       &error));
  EXPECT_NE(error.find("developer"), std::string::npos);
}

}  // namespace
