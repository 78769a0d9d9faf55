/*
 * Fetches the feedback group and the details of an app through the functions in env_, and turns
 * answers that do not read into defaults or nothing. The group comes by way of the recall service,
 * whose nested answer is walked down to one field that itself holds JSON text. App details come
 * from the memory cache, then from the service, and from the stored copy only when an answer came
 * without usable details. In both walks a missing step gives null, while a value of the wrong kind
 * throws.
 */
#include "services/fetchers.h"

#include <stdexcept>

#include "base/json_fields.h"
#include "base/json_parse.h"
#include "base/log.h"

namespace services {
namespace {

// Checked before any parsing; one bad sign is enough, so a 200 with an empty body fails just as a
// 503 does.
bool Failed(const net::HttpResponse& r) { return r.http_code > 399 || r.error_code != 0 || r.body.empty(); }

// Member and First return references, so they need a lasting null to refer to when a step is
// absent.
const nlohmann::json kNull;

// One step of the recall path: null and absent stay null; another kind of
// value is an error, as reading it with the JSON library's accessors is.
const nlohmann::json& Member(const nlohmann::json& v, const char* key) {
  // Passing null on lets calls be nested without a check between them. The result refers into v or
  // to kNull, so v must outlive it.
  if (v.is_null()) return kNull;
  if (!v.is_object()) throw std::invalid_argument(std::string(key) + ": cannot read a member of a " + v.type_name());
  const auto it = v.find(key);
  return it == v.end() ? kNull : *it;
}

const nlohmann::json& First(const nlohmann::json& v, const char* of) {
  if (v.is_null()) return kNull;
  if (!v.is_array()) throw std::invalid_argument(std::string(of) + ": cannot read an element of a " + v.type_name());
  // An empty array counts as a missing element: {"queue":[]} gives null, whereas {"queue":{}}
  // throws above.
  return v.empty() ? kNull : v.front();
}

}  // namespace

std::optional<AppDetail> ReadAppDetail(const nlohmann::json& value, std::string* error) {
  try {
    AppDetail d;
    d.pkg_name = base::RequireString(value, "pkg_name");
    d.app_name = base::RequireString(value, "app_name");
    d.icon = base::RequireString(value, "icon");
    d.downloader_icon = base::RequireString(value, "downloader_icon");
    d.game_type = base::NumberAs<std::int32_t>(base::RequireMember(value, "game_type"), "game_type");
    // May be absent, but one that is found and does not read as a string fails the whole record.
    if (base::FindMember(value, "developer")) d.developer = base::RequireString(value, "developer");
    return d;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

std::string WriteAppDetail(const AppDetail& d) {
  nlohmann::json j = nlohmann::json::object();  // std::map underneath: keys in byte order
  j["pkg_name"] = d.pkg_name;
  j["app_name"] = d.app_name;
  j["icon"] = d.icon;
  j["downloader_icon"] = d.downloader_icon;
  j["game_type"] = d.game_type;
  // Leaving the key out lets ReadAppDetail restore the member as absent, so a stored record reads
  // back as it was.
  if (d.developer) j["developer"] = *d.developer;
  return j.dump();
}

std::string BuildRecallRequestBody(const std::string& cmd, const std::string& bid, const nlohmann::json& listS,
                                   const std::string& request_id) {
  nlohmann::json body;
  // Indexing a null JSON value with a key turns it into an object, so the nested members need no
  // setup.
  body["condition"]["bid"] = bid;
  body["condition"]["listS"] = listS;
  body["reqHead"]["cmd"] = cmd;
  body["reqHead"]["requestId"] = request_id;
  return body.dump();
}

std::string BuildAppDetailRequestBody(const nlohmann::ordered_json& env_info, const std::string& pkg_name) {
  nlohmann::ordered_json body;
  body["env_info"] = env_info;
  body["pkg_name"] = pkg_name;
  return body.dump();
}

nlohmann::json RecallFields(const nlohmann::json& answer) {
  const nlohmann::json& queue = First(Member(answer, "queue"), "queue");
  const nlohmann::json& item = First(Member(queue, "items"), "items");
  // Returned by value: the references above point into answer, which in FetchAvrRecall is a
  // temporary.
  return Member(item, "fieldS");
}

std::optional<nlohmann::json> Fetchers::FetchAvrRecall(const std::string& cmd, const std::string& bid,
                                                       const nlohmann::json& listS) {
  std::string body;
  try {
    body = BuildRecallRequestBody(cmd, bid, listS, env_.new_request_id());
  } catch (const std::exception& e) {  // text that is not UTF-8
    ZV_LOG_ERROR("json parse fail, message: {}", e.what());
    return std::nullopt;
  }
  const net::HttpResponse r = env_.post(env_.url(Service::kRecall), body);
  if (Failed(r)) {
    ZV_LOG_ERROR("curl request fail, error_code: {}, http_code: {}", r.error_code, r.http_code);
    return std::nullopt;
  }
  try {
    // A field missing from the answer gives an optional that holds JSON null; nullopt is kept for
    // failures.
    return RecallFields(base::ParseJson(r.body));
  } catch (const std::exception& e) {
    ZV_LOG_ERROR("json parse fail, message: {}", e.what());
    return std::nullopt;
  }
}

FeedbackInfo Fetchers::FetchKXGroupCfg(const std::optional<std::string>& scene) {
  FeedbackInfo info;
  nlohmann::json listS;
  listS["scene"]["repStr"] = nlohmann::json::array({scene.value_or("unkown")});
  listS["error_code"]["repStr"] = nlohmann::json::array({"0"});
  const std::optional<nlohmann::json> fields = FetchAvrRecall("RecallBbsFeedbackCfg", "zntv", listS);
  // info still holds the built-in group here, so a failed request shows the defaults.
  if (!fields) return info;
  try {
    // The field is a string that contains JSON, hence the second parse.
    const nlohmann::json content = base::ParseJson(base::RequireString(*fields, "content"));
    if (!content.is_array() || content.empty()) {
      throw std::invalid_argument(std::string("content: must be a non-empty array, but is ") + content.type_name());
    }
    const nlohmann::json& group = content.front();
    // Read as a number but kept as text: 518640273 becomes "518640273".
    info.group_number = std::to_string(base::NumberAs<std::int64_t>(base::RequireMember(group, "kx_number"), "kx_number"));
    info.group_link = base::RequireString(group, "kx_group_link");
  } catch (const std::exception& e) {
    ZV_LOG_ERROR("FetchKXGroupCfg json parse error, {}", e.what());
  }
  return info;
}

std::string Fetchers::AppDetailKey(const std::string& pkg_name) {
  // One row per package: "com.example.game" gives
  // "quillon.com.example.game.fetcher.cache.app_detail".
  return "quillon." + pkg_name + ".fetcher.cache.app_detail";
}

std::optional<AppDetail> Fetchers::FetchAppDetail(const std::string& pkg_name) {
  {
    // Held for the lookup only, not during the request, so a slow service does not block other
    // callers. Two threads that both miss will both ask, and the later write stays in the cache.
    std::lock_guard lock(cache_mutex_);
    const auto it = cache_.find(pkg_name);
    if (it != cache_.end()) return it->second;
  }
  std::string body;
  try {
    body = BuildAppDetailRequestBody(env_.env_info(), pkg_name);
  } catch (const std::exception& e) {
    ZV_LOG_ERROR("json parse fail, message: {}", e.what());
    return std::nullopt;
  }
  const net::HttpResponse r = env_.post(env_.url(Service::kAppDetail), body);
  if (Failed(r)) return std::nullopt;  // the stored copy is for an answer without the app, not for no answer

  std::optional<AppDetail> detail;
  try {
    const nlohmann::json answer = base::ParseJson(r.body);
    // Without the app the walk ends in null, which ReadAppDetail turns into nothing; a wrong kind
    // on the way throws. Both cases leave detail empty and lead to the stored copy.
    detail = ReadAppDetail(Member(Member(Member(answer, "data"), "apps"), pkg_name.c_str()));
  } catch (const std::exception&) {
    detail.reset();
  }
  const std::string key = AppDetailKey(pkg_name);
  if (detail) {
    // Written before the lock is taken, so the mutex is not held during the call into the store.
    env_.store(key, WriteAppDetail(*detail));
    std::lock_guard lock(cache_mutex_);
    // Entries do not expire: from now on this object answers for the package without asking the
    // service.
    cache_[pkg_name] = *detail;
    return detail;
  }
  // What is found here is not put into the memory cache, so the next call asks the service again.
  const std::optional<std::string> stored = env_.load_stored(key);
  if (!stored) return std::nullopt;
  try {
    return ReadAppDetail(base::ParseJson(*stored));
  } catch (const std::exception&) {
    return std::nullopt;  // an unreadable stored row counts as absent
  }
}

}  // namespace services
