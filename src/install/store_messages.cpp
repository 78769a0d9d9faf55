/*
 * Reads store messages from parsed JSON into plain structs, checking member types through the
 * helpers in base. A parser returns nothing at the first member it rejects, so callers get no
 * half-filled struct.
 */
#include "install/store_messages.h"

#include "base/json_fields.h"

namespace install {
namespace {

using nlohmann::json;

bool Text(const json& j, const char* key, std::string& out) {
  const auto value = base::StringIf(j, key);
  if (value) out = *value;
  return value.has_value();
}

}  // namespace

std::optional<AppEvent> ParseAppEvent(const json& j, std::string* error) {
  AppEvent e;
  if (!j.is_object() || !Text(j, "app_id", e.app_id) || !Text(j, "state", e.state) ||
      !Text(j, "progress", e.progress) || !Text(j, "completed_size", e.completed_size) ||
      !Text(j, "total_size", e.total_size) || !Text(j, "download_speed", e.download_speed) ||
      !base::BoolIf(j, "is_installing_engine")) {
    if (error) *error = "missing or mistyped member";
    return std::nullopt;
  }
  e.is_installing_engine = *base::BoolIf(j, "is_installing_engine");
  // The last two members are optional: when absent or of another type they stay empty, and the
  // event is still accepted.
  if (const auto type = base::IntegerIf(j, "app_type")) e.app_type = static_cast<std::int32_t>(*type);
  e.engine_name = base::StringIf(j, "engine_name");
  return e;
}

std::optional<InstallCtrl> ParseInstallCtrl(const json& j, std::string* error) {
  const auto code = base::IntegerIf(j, "code");
  if (!code) {
    if (error) *error = "missing or mistyped member: code";
    return std::nullopt;
  }
  InstallCtrl c;
  c.code = static_cast<std::int32_t>(*code);
  // An absent member is skipped, but one present with a type other than string fails the whole
  // message: {"code":1,"app_id":5} gives "mistyped member: app_id".
  for (auto [key, out] : {std::pair{"app_id", &c.app_id}, std::pair{"source", &c.source}}) {
    if (!base::FindMember(j, key)) continue;
    *out = base::StringIf(j, key);
    if (!*out) {
      if (error) *error = std::string("mistyped member: ") + key;
      return std::nullopt;
    }
  }
  return c;
}

}  // namespace install
