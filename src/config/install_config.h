// The install configuration carried by each copy of the installer (channel,
// app to pull up, shortcut and launch choices) and its JSON form.
// Every member has a default, so reading one never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/install_choices.h"

namespace config {

struct InstallConfig {
  std::uint64_t channel_id = 2000;
  std::uint64_t build_id = 0;
  std::string source_trace;
  std::string version = "1.0.0.0";  // the installer's own version
  std::int32_t client_type = -1;
  std::string quillon_main_version = "1.0.0.0";
  std::int32_t app_type = 0;
  std::string app_id;
  std::string display_name;
  std::int32_t auto_start_market = 1;
  std::int32_t create_desktop_link = 1;
  std::int32_t create_start_menu_link = 1;
  std::int32_t show_tray_icon = 1;
  std::int32_t auto_authorize = 0;  // only the command line sets it
  std::string client_pseudo_protocol;
  std::vector<std::string> carousel_image_url;
  base::InstallMode install_mode = base::InstallMode::kWindow;
  std::int32_t pullup_type = 1;
  std::int32_t app_pullup_type = 0;
  std::int32_t install_priority = 0;
  std::optional<nlohmann::json> report_info;
};

// Parses `text` into a configuration that starts from the defaults; a member
// is taken when its key is present in a JSON object. Type rules: 64-bit
// unsigned members take numbers (floating ones truncated), enumerations take
// numbers only, integer flags numbers and booleans (true = 1), strings only
// strings, carousel_image_url an array of strings. Returns the error text on
// invalid JSON (an empty text included) or a wrong type; nothing is half-applied.
struct InstallConfigParse {
  std::optional<InstallConfig> config;
  std::string error;
};
InstallConfigParse ParseInstallConfig(std::string_view text);

// The members ParseInstallConfig reads.
const std::vector<std::string_view>& InstallConfigMembers();

// What the stamping tool checks before it writes a block: `error` when the
// installer would not take the text (not JSON, not an object, a member of a
// wrong type; it would then run on the defaults), and the members it does not
// know, which it ignores (a misspelt name, most likely).
struct InstallConfigCheck {
  std::string error;
  std::vector<std::string> unknown_members;
};
InstallConfigCheck CheckInstallConfigText(std::string_view text);

}  // namespace config
