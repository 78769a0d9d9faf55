#include "services/self_update.h"

#include <map>

#include "base/json_fields.h"
#include "base/json_parse.h"
#include "base/log.h"
#include "base/option_string.h"
#include "base/path_rules.h"

namespace services {
namespace {

// Either sign is enough: status 200 with a transport error is a failure, and so is 404 with error
// 0. A status of 399 or below does not count as one.
bool Failed(const net::HttpResponse& r) { return r.http_code > 399 || r.error_code != 0; }

}  // namespace

std::string BuildPolicyRequestBody(const config::GlobalConfig& config, const nlohmann::ordered_json& env_info) {
  nlohmann::ordered_json request;
  // An ordered object keeps insertion order, so these three assignments must stay in byte order.
  // Switching to a plain json object would also sort the members inside env_info.
  request["env_info"] = env_info;
  request["report_data"] = config.from_source;
  request["version"] = config.version;
  return request.dump();
}

std::optional<SelfUpdatePolicy> ParsePolicyAnswer(const std::string& body) {
  try {
    const nlohmann::json answer = base::ParseJson(body);
    // A readable answer with another word leaves here without a log line; an answer that cannot be
    // read ends in the catch below.
    if (base::RequireString(answer, "msg") != "SUCCESS") return std::nullopt;
    const nlohmann::json& data = base::RequireMember(answer, "data");
    SelfUpdatePolicy policy;
    // The conversion checks the range. 4294967297 is rejected; cut down to 32 bits it would become
    // 1, the value that demands an update.
    policy.need_update = base::NumberAs<std::int32_t>(base::RequireMember(data, "need_update"), "need_update");
    policy.policy_id = base::NumberAs<std::int32_t>(base::RequireMember(data, "policy_id"), "policy_id");
    policy.supply_id = base::NumberAs<std::int32_t>(base::RequireMember(data, "supply_id"), "supply_id");
    policy.download_url = base::RequireString(data, "download_url");
    return policy;
  } catch (const std::exception& e) {
    ZV_LOG_ERROR("json parse fail, message: {}", e.what());
    return std::nullopt;
  }
}

std::optional<SelfUpdatePolicy> RequestSelfUpdatePolicy(const config::GlobalConfig& config, const std::string& url,
                                                        const nlohmann::ordered_json& env_info,
                                                        const PolicyTransport& transport) {
  std::string body;
  // Text that is not UTF-8 makes dump() throw; caught here, it ends as "no policy" before anything
  // is sent.
  try {
    body = BuildPolicyRequestBody(config, env_info);
  } catch (const std::exception& e) {
    ZV_LOG_ERROR("json parse fail, message: {}", e.what());
    return std::nullopt;
  }
  // The empty-body test is added here and not in Failed, because a download writes to a file and
  // may succeed with an empty response body.
  auto failed = [](const net::HttpResponse& r) { return Failed(r) || r.body.empty(); };
  net::HttpResponse response = transport.primary(url, body);
  if (failed(response)) {
    // Overwrites the primary's response, so the log line below reports the fallback's codes.
    response = transport.fallback(url, body);
    if (failed(response)) {
      ZV_LOG_ERROR("http request fail, error_code: {}, http_code: {}", response.error_code, response.http_code);
      return std::nullopt;
    }
  }
  std::optional<SelfUpdatePolicy> policy = ParsePolicyAnswer(response.body);
  // Only 1 means update; 0 and 2 both give nothing. This comes after the transport choice, so an
  // unwelcome or unreadable answer from the primary does not trigger the fallback.
  if (!policy || policy->need_update != 1) return std::nullopt;
  return policy;
}

bool DownloadSuccessor(const std::string& url, const base::fs::path& path, const DownloadTransport& transport) {
  net::HttpResponse response = transport.primary(url, path);
  if (!Failed(response)) return true;
  response = transport.fallback(url, path);
  if (!Failed(response)) return true;
  ZV_LOG_ERROR("http download fail, error_code: {}, http_code: {}", response.error_code, response.http_code);
  return false;
}

bool IsAcceptedSuccessorUrl(const std::string& url) { return base::IsHttpsUrl(url); }

std::string FileVersion::Text() const {
  return std::to_string(packed >> 48) + "." + std::to_string((packed >> 32) & 0xFFFF) + "." +
         std::to_string((packed >> 16) & 0xFFFF) + "." + std::to_string(packed & 0xFFFF);
}

bool IsNewerSuccessor(FileVersion successor, FileVersion current) { return successor.packed > current.packed; }

std::wstring SuccessorFileName(std::uint64_t ticks) {
  return L"quillon_installer_" + std::to_wstring(ticks % 10000) + L".exe";
}

std::wstring SuccessorArguments() { return base::BuildOptionString(std::map<std::wstring, std::wstring>{{L"disable-self-update", L"1"}}); }

}  // namespace services
