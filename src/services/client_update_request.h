// Asking the update-information service which release to install: one
// signed JSON POST, up to 15 libcurl attempts 2 s apart, then one WinHTTP
// attempt, then validation of the answer. The result carries the release and
// the exit code the install records: 104 (body not serialisable), 1 (every
// libcurl attempt failed; kept even when the fallback succeeds), 6 (answer
// unusable), with the detail codes of the failed attempts.
// Runs on the install thread and blocks for the whole exchange.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/global_config.h"
#include "net/http_response.h"
#include "services/client_update_info.h"

namespace services {

// The transports and the wait, as seams: the installer passes CurlPost,
// WinHttpPost and a real sleep; tests a short wait.
struct UpdateRequestTransport {
  std::function<net::HttpResponse(const std::string& url, const std::string& body)> primary;
  std::function<net::HttpResponse(const std::string& url, const std::string& body)> fallback;
  std::function<void(std::chrono::milliseconds)> wait;
  // The clock the attempts are timed with; none: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now{};
};

inline constexpr int kUpdateAttempts = 15;
inline constexpr std::chrono::milliseconds kUpdateRetryWait{2000};
// The time the libcurl attempts may spend waiting for answers, waits between
// them not counted. A failure that comes at once (a refused connection, an
// error status) costs nothing of it, so those still get every attempt; a
// service that accepts and never answers costs an attempt's whole time limit
// each time (10 s), and 15 of them would keep the person waiting three
// minutes for the network failure. Past the budget the remaining attempts
// are left and the fallback gets its turn.
inline constexpr std::chrono::seconds kUpdateAnswerBudget{20};

// The request body: {"env_info", "guid", "oem_type": 0, "scene": 2,
// "supply_channel": low 32 bits of channel_id}, compact, keys in byte order
// (the environment record's members in the record's order).
std::string BuildUpdateRequestBody(const config::GlobalConfig& config, const nlohmann::ordered_json& env_info,
                                   const std::string& device_id);

struct UpdateInfoResult {
  std::optional<data::ClientUpdateInfo> info;  // the release; nothing on failure
  std::int32_t exit_code = 0;
  // HTTP status and transport error of the last libcurl attempt (0, 1) and of
  // the WinHTTP attempt (2, 3); zero when they were not needed.
  std::array<std::int32_t, 4> detail_code{};

  explicit operator bool() const { return info.has_value(); }
};

UpdateInfoResult RequestClientUpdateInfo(const config::GlobalConfig& config, const std::string& url,
                                         const nlohmann::ordered_json& env_info, const UpdateRequestTransport& transport);

}  // namespace services
