#include "config/install_config.h"

#include <algorithm>
#include <stdexcept>

#include "base/json_parse.h"
#include "base/json_fields.h"

namespace config {
namespace {

using nlohmann::json;

// For app_id given as 5 the text reads "[app_id] type must be string, but is number".
[[noreturn]] void TypeError(const char* key, const char* want, const json& value) {
  throw std::runtime_error(std::string("[") + key + "] type must be " + want + ", but is " +
                           value.type_name());
}

void ReadUint64(const json& j, const char* key, std::uint64_t& out) {
  const json* v = base::FindMember(j, key);
  if (!v) return;
  if (!v->is_number()) TypeError(key, "number", *v);
  out = base::NumberAs<std::uint64_t>(*v, key);  // a negative one is refused, as the option refuses it
}

void ReadEnum(const json& j, const char* key, std::int32_t& out) {
  const json* v = base::FindMember(j, key);
  if (!v) return;
  if (v->is_number_float()) {
    out = base::NumberAs<std::int32_t>(*v, key);
  } else if (v->is_number()) {
    // For example 4294967298, which is 2^32 + 2, is stored as 2 rather than refused.
    out = static_cast<std::int32_t>(v->get<std::int64_t>());  // integers keep their low 32 bits, as ever
  } else {
    TypeError(key, "number", *v);
  }
}

// An enumeration's number, kept as it came (base/install_choices.h).
template <typename Choice>
void ReadEnum(const json& j, const char* key, Choice& out) {
  std::int32_t number = base::Number(out);
  ReadEnum(j, key, number);
  out = static_cast<Choice>(number);
}

void ReadFlag(const json& j, const char* key, std::int32_t& out) {
  const json* v = base::FindMember(j, key);
  if (!v) return;
  if (v->is_boolean()) {
    out = v->get<bool>() ? 1 : 0;
  } else if (v->is_number()) {
    // Numbers are not reduced to 0 or 1: a 2 stays 2. Booleans have to be handled before this
    // point, because ReadEnum throws on them.
    ReadEnum(j, key, out);
  } else {
    TypeError(key, "number", *v);
  }
}

void ReadString(const json& j, const char* key, std::string& out) {
  const json* v = base::FindMember(j, key);
  if (!v) return;
  if (!v->is_string()) TypeError(key, "string", *v);
  out = v->get<std::string>();
}

}  // namespace

const std::vector<std::string_view>& InstallConfigMembers() {
  static const std::vector<std::string_view> members = {
      "channel_id", "build_id", "source_trace", "version", "client_type", "quillon_main_version", "app_type",
      "app_id", "display_name", "auto_start_market", "create_desktop_link", "create_start_menu_link",
      "show_tray_icon", "client_pseudo_protocol", "carousel_image_url", "install_mode", "pullup_type",
      "app_pullup_type", "install_priority", "report_info"};
  return members;
}

InstallConfigCheck CheckInstallConfigText(std::string_view text) {
  InstallConfigCheck check;
  const json j = base::ParseJson(text, false);
  if (j.is_discarded()) {
    check.error = "the block is not JSON";
    return check;
  }
  if (!j.is_object()) {
    check.error = std::string("the block must be a JSON object, but is ") + j.type_name();
    return check;
  }
  const InstallConfigParse parsed = ParseInstallConfig(text);
  if (!parsed.config) {
    check.error = parsed.error;
    return check;
  }
  const auto& known = InstallConfigMembers();
  for (const auto& [key, value] : j.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) check.unknown_members.push_back(key);
  }
  return check;
}

InstallConfigParse ParseInstallConfig(std::string_view text) {
  try {
    const json j = base::ParseJson(text);
    InstallConfig c;
    ReadUint64(j, "channel_id", c.channel_id);
    ReadUint64(j, "build_id", c.build_id);
    ReadString(j, "source_trace", c.source_trace);
    ReadString(j, "version", c.version);
    ReadEnum(j, "client_type", c.client_type);
    ReadString(j, "quillon_main_version", c.quillon_main_version);
    ReadEnum(j, "app_type", c.app_type);
    ReadString(j, "app_id", c.app_id);
    ReadString(j, "display_name", c.display_name);
    ReadFlag(j, "auto_start_market", c.auto_start_market);
    ReadFlag(j, "create_desktop_link", c.create_desktop_link);
    ReadFlag(j, "create_start_menu_link", c.create_start_menu_link);
    ReadFlag(j, "show_tray_icon", c.show_tray_icon);
    ReadString(j, "client_pseudo_protocol", c.client_pseudo_protocol);
    // The presence check must come first: operator[] on a const json cannot insert a missing key,
    // and asking for one is undefined. It is also false for a JSON array, which therefore parses
    // to the defaults.
    if (j.contains("carousel_image_url")) {
      const json& v = j["carousel_image_url"];
      if (!v.is_array()) TypeError("carousel_image_url", "array", v);
      for (const json& item : v) {
        if (!item.is_string()) TypeError("carousel_image_url", "string", item);
        c.carousel_image_url.push_back(item.get<std::string>());
      }
    }
    ReadEnum(j, "install_mode", c.install_mode);
    ReadEnum(j, "pullup_type", c.pullup_type);
    ReadEnum(j, "app_pullup_type", c.app_pullup_type);
    ReadEnum(j, "install_priority", c.install_priority);
    // Taken whole, with no check of its type.
    if (j.contains("report_info")) c.report_info = j["report_info"];
    return {std::move(c), {}};
  } catch (const std::exception& e) {
    // The partly filled configuration was local to the try block and is gone by now.
    return {std::nullopt, e.what()};
  }
}

}  // namespace config
