#include "services/client_update_request.h"

#include "config/exit_code.h"
#include "base/json_parse.h"
#include "base/log.h"
#include "net/failure_words.h"
#include "telemetry/vexlor_client.h"

namespace services {
namespace {

// All three conditions must hold: a 200 with an empty body fails, while a 302 with a body passes.
bool Succeeded(const net::HttpResponse& r) { return r.http_code <= 399 && r.error_code == 0 && !r.body.empty(); }

void LogCheckFailure(const std::string& url, const net::HttpResponse& r) {
  ZV_LOG_ERROR("response check fail, url:{}", url);
  ZV_LOG_ERROR("response check fail, http header:{}", base::CutForLog(r.header));
  ZV_LOG_ERROR("response check fail, http response:{}", base::CutForLog(r.body));
}

}  // namespace

std::string BuildUpdateRequestBody(const config::GlobalConfig& config, const nlohmann::ordered_json& env_info,
                                   const std::string& device_id) {
  // Keys in byte order, as the service's other clients send them; the
  // environment record keeps its own member order.
  nlohmann::ordered_json request;
  request["env_info"] = env_info;
  request["guid"] = device_id;
  request["oem_type"] = 0;
  request["scene"] = 2;
  // Keeps the low 32 bits: 0x100000BCD becomes 0xBCD, sent as 3021.
  request["supply_channel"] = static_cast<std::uint32_t>(config.channel_id & 0xFFFFFFFFull);
  return request.dump();  // throws on text that is not UTF-8
}

UpdateInfoResult RequestClientUpdateInfo(const config::GlobalConfig& config, const std::string& url,
                                         const nlohmann::ordered_json& env_info, const UpdateRequestTransport& transport) {
  UpdateInfoResult result;
  auto fail = [&](std::int32_t code) {
    result.exit_code = code;
    result.info.reset();
    return result;
  };
  std::string body;
  try {
    body = BuildUpdateRequestBody(config, env_info, telemetry::VexlorClient::VexlorDeviceId());
  } catch (const std::exception& e) {
    ZV_LOG_ERROR("post data json dump fail, message: {}", e.what());
    return fail(config::kExitRequestBodyFailed);
  }

  net::HttpResponse response;
  bool ok = false;
  const auto now = [&transport] {
    return transport.now ? transport.now() : std::chrono::steady_clock::now();
  };
  std::chrono::steady_clock::duration answering{};
  std::int32_t said = 0;  // the failure last put in words: each is said once, not per attempt
  for (int attempt = 0; attempt < kUpdateAttempts && !ok; ++attempt) {
    const auto sent = now();
    response = transport.primary(url, body);
    answering += now() - sent;
    ZV_LOG("retry update api, http code: {} error code: {}", response.http_code, response.error_code);
    if (response.error_code != 0 && response.error_code != said) {
      said = response.error_code;
      ZV_LOG_ERROR("update api: error code {}: {}", response.error_code, net::CurlFailureWords(response));
    }
    ok = Succeeded(response);
    if (ok) break;
    transport.wait(kUpdateRetryWait);
    if (attempt + 1 < kUpdateAttempts && answering >= kUpdateAnswerBudget) {
      ZV_LOG_ERROR("update api: {} attempts spent {} s waiting for answers, the rest are left",
                   attempt + 1, std::chrono::duration_cast<std::chrono::seconds>(answering).count());
      break;
    }
  }
  if (!ok) {
    result.exit_code = config::kExitUpdateInfoRequestFailed;
    result.detail_code[0] = response.http_code;
    result.detail_code[1] = response.error_code;
    ZV_LOG_ERROR("curl post error, httpcode {}, errorcode {}", response.http_code, response.error_code);
    response = transport.fallback(url, body);
    if (!Succeeded(response)) {
      result.detail_code[2] = response.http_code;
      result.detail_code[3] = response.error_code;
      ZV_LOG_ERROR("winhttp post error, httpcode {}, errorcode {}{}", response.http_code, response.error_code,
                   net::WinHttpFailureNote(response));
      return result;
    }
  }

  nlohmann::json answer;
  try {
    answer = base::ParseJson(response.body);
  } catch (const std::exception& e) {
    ZV_LOG_ERROR("json parse fail, {}", e.what());
    return fail(config::kExitUpdateInfoInvalid);
  }
  const bool code_zero = answer.is_object() && answer.contains("code") && answer["code"].is_number() &&
                         answer["code"] == 0;
  if (!code_zero) {
    LogCheckFailure(url, response);
    return fail(config::kExitUpdateInfoInvalid);
  }
  data::ClientUpdateInfo info;
  try {
    info = answer.at("data").get<data::ClientUpdateInfo>();
  } catch (const std::exception& e) {
    ZV_LOG_ERROR("json parse fail, {}", e.what());
    return fail(config::kExitUpdateInfoInvalid);
  }
  if (info.components.empty()) {
    LogCheckFailure(url, response);
    return fail(config::kExitUpdateInfoInvalid);
  }
  result.info = std::move(info);
  return result;
}

}  // namespace services
