#include "install/store_messages.h"

namespace install {
namespace {

using nlohmann::json;

bool Text(const json& j, const char* key, std::string& out) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::optional<AppEvent> ParseAppEvent(const json& j, std::string* error) {
  AppEvent e;
  if (!j.is_object() || !Text(j, "app_id", e.app_id) || !Text(j, "state", e.state) ||
      !Text(j, "progress", e.progress) || !Text(j, "completed_size", e.completed_size) ||
      !Text(j, "total_size", e.total_size) || !Text(j, "download_speed", e.download_speed) ||
      !j.contains("is_installing_engine") || !j["is_installing_engine"].is_boolean()) {
    if (error) *error = "missing or mistyped member";
    return std::nullopt;
  }
  e.is_installing_engine = j["is_installing_engine"].get<bool>();
  if (j.contains("app_type") && j["app_type"].is_number_integer()) e.app_type = j["app_type"].get<std::int32_t>();
  if (j.contains("engine_name") && j["engine_name"].is_string()) e.engine_name = j["engine_name"].get<std::string>();
  return e;
}

std::optional<InstallCtrl> ParseInstallCtrl(const json& j, std::string* error) {
  if (!j.is_object() || !j.contains("code") || !j["code"].is_number_integer()) {
    if (error) *error = "missing or mistyped member: code";
    return std::nullopt;
  }
  InstallCtrl c;
  c.code = j["code"].get<std::int32_t>();
  if (j.contains("app_id")) {
    if (!j["app_id"].is_string()) {
      if (error) *error = "mistyped member: app_id";
      return std::nullopt;
    }
    c.app_id = j["app_id"].get<std::string>();
  }
  if (j.contains("source")) {
    if (!j["source"].is_string()) {
      if (error) *error = "mistyped member: source";
      return std::nullopt;
    }
    c.source = j["source"].get<std::string>();
  }
  return c;
}

}  // namespace install
