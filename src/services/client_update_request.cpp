#include "services/client_update_request.h"

#include "config/exit_code.h"
#include "base/json_parse.h"
#include "base/log.h"
#include "report/vexlor_client.h"

namespace services {
namespace {

bool Succeeded(const net::HttpResponse& r) { return r.http_code <= 399 && r.error_code == 0 && !r.body.empty(); }

void LogCheckFailure(const std::string& url, const net::HttpResponse& r) {
  ZV_LOG_ERROR("response check fail, url:{}", url);
  ZV_LOG_ERROR("response check fail, http header:{}", r.header);
  ZV_LOG_ERROR("response check fail, http response:{}", r.body);
}

}  // namespace

std::string BuildUpdateRequestBody(const config::GlobalConfig& config, const nlohmann::json& env_info,
                                   const std::string& device_id) {
  nlohmann::json request{
      {"guid", device_id},
      {"scene", 2},
      {"supply_channel", static_cast<std::uint32_t>(config.channel_id & 0xFFFFFFFFull)},
      {"oem_type", 0},
      {"env_info", env_info},
  };
  return request.dump();  // throws on text that is not UTF-8
}

std::optional<data::ClientUpdateInfo> RequestClientUpdateInfo(config::GlobalConfig& config,
                                                              const std::string& url,
                                                              const nlohmann::json& env_info,
                                                              const UpdateRequestTransport& transport) {
  std::string body;
  try {
    body = BuildUpdateRequestBody(config, env_info, report::VexlorClient::VexlorDeviceId());
  } catch (const std::exception& e) {
    ZV_LOG_ERROR("post data json dump fail, message: {}", e.what());
    config.ExitCode = config::kExitRequestBodyFailed;
    return std::nullopt;
  }

  net::HttpResponse response;
  bool ok = false;
  for (int attempt = 0; attempt < kUpdateAttempts && !ok; ++attempt) {
    response = transport.primary(url, body);
    ZV_LOG("retry update api, http code: {} error code: {}", response.http_code, response.error_code);
    ok = Succeeded(response);
    if (!ok) transport.wait(kUpdateRetryWait);
  }
  if (!ok) {
    config.ExitCode = config::kExitUpdateInfoRequestFailed;
    config.detail_code_0 = response.http_code;
    config.detail_code_1 = response.error_code;
    ZV_LOG_ERROR("curl post error, httpcode {}, errorcode {}", response.http_code, response.error_code);
    response = transport.fallback(url, body);
    if (!Succeeded(response)) {
      config.detail_code_2 = response.http_code;
      config.detail_code_3 = response.error_code;
      ZV_LOG_ERROR("winhttp post error, httpcode {}, errorcode {}", response.http_code, response.error_code);
      return std::nullopt;
    }
  }

  nlohmann::json answer;
  try {
    answer = base::ParseJson(response.body);
  } catch (const std::exception& e) {
    config.ExitCode = config::kExitUpdateInfoInvalid;
    ZV_LOG_ERROR("json parse fail, {}", e.what());
    return std::nullopt;
  }
  const bool code_zero = answer.is_object() && answer.contains("code") && answer["code"].is_number() &&
                         answer["code"] == 0;
  if (!code_zero) {
    config.ExitCode = config::kExitUpdateInfoInvalid;
    LogCheckFailure(url, response);
    return std::nullopt;
  }
  data::ClientUpdateInfo info;
  try {
    info = answer.at("data").get<data::ClientUpdateInfo>();
  } catch (const std::exception& e) {
    config.ExitCode = config::kExitUpdateInfoInvalid;
    ZV_LOG_ERROR("json parse fail, {}", e.what());
    return std::nullopt;
  }
  if (info.components.empty()) {
    config.ExitCode = config::kExitUpdateInfoInvalid;
    LogCheckFailure(url, response);
    return std::nullopt;
  }
  return info;
}

}  // namespace services
