#include "config/global_config.h"

#include "base/log.h"
#include "base/long_path.h"
#include "base/text.h"
#include "config/config_block.h"

namespace config {

GlobalConfig& Config() {
  // Only the pointer is static, so no destructor runs at exit and code in other static destructors
  // can still use the record.
  static GlobalConfig* config = new GlobalConfig();
  return *config;
}

void ParseCmd(GlobalConfig& c) {
  const Options& o = c.options;
  if (o.Exist("force-channel")) {
    const std::uint64_t forced = o.GetUint64("force-channel");
    ZV_LOG("[ForceChannel][Origin]:{} [Force]: {}", c.channel_id, forced);
    c.channel_id = forced;
  }
  if (o.Exist("pullup-type")) c.pullup_type = o.GetInt32("pullup-type");
  if (o.Exist("mode")) c.install_mode = static_cast<base::InstallMode>(o.GetInt32("mode"));
  if (o.Exist("show-install-tips")) c.show_install_tips = o.GetInt32("show-install-tips") != 0;
  if (o.Exist("disable-self-update")) c.disable_self_update = o.GetInt32("disable-self-update") != 0;
  if (o.Exist("full-install")) c.full_install = o.GetInt32("full-install") != 0;
  if (o.Exist("auto-start-market")) c.auto_start_market = o.GetInt32("auto-start-market");
  if (o.Exist("client-type")) c.client_type = o.GetInt32("client-type");
  if (o.Exist("create-desktop-link")) c.create_desktop_link = o.GetInt32("create-desktop-link");
  if (o.Exist("create-start-menu-link")) c.create_start_menu_link = o.GetInt32("create-start-menu-link");
  if (o.Exist("show-tray-icon")) c.show_tray_icon = o.GetInt32("show-tray-icon");
  if (o.Exist("app-id")) c.app_id = base::WideToUtf8(o.GetString("app-id"));
  if (o.Exist("app-install-mode")) c.install_priority = o.GetInt32("app-install-mode");
  if (o.Exist("pseudo-protocol")) c.client_pseudo_protocol = base::WideToUtf8(o.GetString("pseudo-protocol"));
  if (o.Exist("auto-authorize")) c.auto_authorize = o.GetInt32("auto-authorize");
  if (o.Exist("download-directory")) c.component_dir = o.GetString("download-directory");
  if (o.Exist("engine-type")) c.engine_type = o.GetInt32("engine-type");
  if (o.Exist("install-action")) c.install_action = static_cast<base::InstallAction>(o.GetInt32("install-action"));
  if (o.Exist("install-ui")) c.install_ui = static_cast<base::InstallUi>(o.GetInt32("install-ui"));
  if (o.Exist("sdk-product")) c.sdk_product = base::WideToUtf8(o.GetString("sdk-product"));
  ZV_LOG("[PullupType]: {} [InstallMode]: {}", c.pullup_type, base::Number(c.install_mode));
}

bool ReadInstallConfig(GlobalConfig& c, const base::fs::path& executable) {
  // Started from a folder deeper than 260 characters, the file is read
  // through its extended-length form.
  const BlockReadResult block = ReadConfigBlock(base::LongPathForm(executable));
  c.own_file_unreadable = block.status == BlockStatus::kSizeFailed;
  if (block.status != BlockStatus::kOk) {
    ZV_LOG_ERROR("{}", BlockStatusMessage(block.status));
    c.install_source.clear();
    c.from_source.clear();
    return false;
  }
  c.install_source = block.json;
  c.from_source = block.json;
  return true;
}

void InitInstallConfig(GlobalConfig& c, const base::fs::path& executable) {
  if (c.options.Exist("from-source")) {
    c.install_source = base::WideToUtf8(c.options.GetString("from-source"));
  } else {
    ReadInstallConfig(c, executable);
  }
  c.from_source = c.install_source;
  ZV_LOG("install source: {}", c.install_source);

  InstallConfigParse parsed = ParseInstallConfig(c.install_source);
  if (!parsed.config) {
    ZV_LOG_ERROR("parse install json failed: {} raw: {}", parsed.error, c.install_source);
  } else {
    static_cast<InstallConfig&>(c) = std::move(*parsed.config);
  }
  for (const std::string& url : c.carousel_image_url) c.carousel_images.push_back({false, url, {}});

  if (!c.client_pseudo_protocol.empty()) {
    const size_t at = c.install_source.find(c.client_pseudo_protocol);
    if (at != std::string::npos) {
      c.install_source.erase(at, c.client_pseudo_protocol.size());
      c.from_source = c.install_source;
    }
  }
}

bool AppInstallModeOn(const GlobalConfig& c) { return c.install_priority == 1; }

bool ShouldPullUpApp(const GlobalConfig& c) {
  static const std::string kInstallPagePrefix = "com.zevadava.install.";
  // rfind with position 0 can match only at the start, so this is a prefix test that does not scan
  // the id.
  return !c.app_id.empty() && c.app_id.rfind(kInstallPagePrefix, 0) != 0 && c.app_pullup_type != 2;
}

}  // namespace config
