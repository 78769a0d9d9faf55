// Two small pieces of server-side configuration the windows show: the
// feedback group (through the store's generic "recall" configuration
// service) and the details of the app an SDK install is about. Signed JSON
// POSTs over libcurl, no fallback; a failure leaves the caller's defaults.
//
// Threads: FetchKXGroupCfg runs on a worker of the main window, FetchAppDetail
// on the SDK window's thread. The app-detail memory cache is the only shared
// state, guarded by cache_mutex_; the stored copies go through the seams.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "net/http_response.h"
#include "services/endpoints.h"
#include "services/feedback_info.h"

namespace services {

struct AppDetail {
  std::string pkg_name;
  std::string app_name;
  std::string icon;             // image URL
  std::string downloader_icon;  // image URL
  std::int32_t game_type = 0;
  std::optional<std::string> developer;
};

// Every member but "developer" required with its type (any JSON number for
// game_type). Nothing when the value does not read; `error` says why.
std::optional<AppDetail> ReadAppDetail(const nlohmann::json& value, std::string* error = nullptr);
// Compact, members in byte order of their keys, "developer" only when present.
std::string WriteAppDetail(const AppDetail& detail);

// {"condition": {"bid", "listS"}, "reqHead": {"cmd", "requestId"}}, compact.
std::string BuildRecallRequestBody(const std::string& cmd, const std::string& bid, const nlohmann::json& listS,
                                   const std::string& request_id);
// {"env_info", "pkg_name"}, compact; the record keeps its member order.
std::string BuildAppDetailRequestBody(const nlohmann::ordered_json& env_info, const std::string& pkg_name);

// The answer's "queue"[0]."items"[0]."fieldS"; a member or element missing on
// the way gives null. Throws std::invalid_argument when a step meets a value
// of the wrong kind.
nlohmann::json RecallFields(const nlohmann::json& answer);

struct FetcherEnv {
  std::function<net::HttpResponse(const std::string& url, const std::string& body)> post;  // signed
  std::function<std::string(Service)> url;
  std::function<std::string()> new_request_id;  // a GUID as text; zeros when none can be made
  std::function<nlohmann::ordered_json()> env_info;
  // The local settings store (Configs.db): a stored value, or nothing.
  std::function<std::optional<std::string>(const std::string& key)> load_stored;
  std::function<void(const std::string& key, const std::string& value)> store;
};

class Fetchers {
 public:
  explicit Fetchers(FetcherEnv env) : env_(std::move(env)) {}

  std::optional<nlohmann::json> FetchAvrRecall(const std::string& cmd, const std::string& bid,
                                               const nlohmann::json& listS);
  // No scene: the text "unkown" (as the service's other clients send it).
  FeedbackInfo FetchKXGroupCfg(const std::optional<std::string>& scene = std::nullopt);
  std::optional<AppDetail> FetchAppDetail(const std::string& pkg_name);

  static std::string AppDetailKey(const std::string& pkg_name);

 private:
  FetcherEnv env_;
  std::mutex cache_mutex_;
  std::unordered_map<std::string, AppDetail> cache_;  // guarded by cache_mutex_
};

}  // namespace services
