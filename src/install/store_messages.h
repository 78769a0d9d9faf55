// The store's messages to an installer: app install progress (50001) and
// pause, resume or stop requests (50002), read from their JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace install {

struct AppEvent {
  std::string app_id, state, progress, completed_size, total_size, download_speed;
  bool is_installing_engine = false;
  std::optional<std::int32_t> app_type;
  std::optional<std::string> engine_name;
};
// Nothing (and `error` set) when a required member is missing or mistyped.
std::optional<AppEvent> ParseAppEvent(const nlohmann::json& j, std::string* error);

struct InstallCtrl {
  std::int32_t code = 0;  // 0 resume, 1 pause, 2 stop
  std::optional<std::string> app_id;
  std::optional<std::string> source;
};
std::optional<InstallCtrl> ParseInstallCtrl(const nlohmann::json& j, std::string* error);

}  // namespace install
