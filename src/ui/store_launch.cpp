/*
 * Builds the URLs that tell the store what to do and delivers them. LaunchStoreAfterInstall picks
 * one URL, the builders fill it from the configuration and from members of the install JSON, and
 * LaunchMarketEx sends it to a running store or starts the store with it. The helpers turn bad
 * JSON into empty text, so a broken configuration shortens the URL and does not stop the launch.
 */
#include "ui/store_launch.h"

#include <map>

#include <nlohmann/json.hpp>

#include "base/json_parse.h"
#include "base/format.h"
#include "base/log.h"
#include "base/option_string.h"
#include "base/text.h"
#include "report/installer_events.h"

namespace ui {
namespace {

using nlohmann::json;

// Returns the member as JSON text, not as its plain value, so a string keeps its quotes. The
// replace handler keeps invalid UTF-8 from making dump throw.
std::string MemberOfInstallJson(const config::GlobalConfig& config, const char* key) {
  if (config.install_source.empty()) return {};
  try {
    const json j = base::ParseJson(config.install_source);
    if (j.is_object() && j.contains(key)) return j[key].dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const json::exception& e) {
    ZV_LOG_ERROR("json parse fail, message: {}", e.what());
  }
  return {};
}

// silent = 1 for pull-up type 2; otherwise `otherwise`.
int Silent(const config::GlobalConfig& c, int otherwise) { return c.pullup_type == 2 ? 1 : otherwise; }

}  // namespace

std::string UrlEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Unsigned, because a byte such as 0xE6 could otherwise be negative and index outside kHex.
    // Here it splits into 14 and 6 and gives "%E6".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string GetExtraInfo(const config::GlobalConfig& config) { return MemberOfInstallJson(config, "extra_info"); }
std::string GetReportInfo(const config::GlobalConfig& config) { return MemberOfInstallJson(config, "report_info"); }

std::string GetApkChannel(const config::GlobalConfig& config) {
  const std::string extra = GetExtraInfo(config);
  if (extra.empty()) return {};
  try {
    const json j = base::ParseJson(extra);
    // extra_info may be any JSON value. A text such as "abc" parses well but is no object, and a
    // channel that is not a string is passed over too; both give empty.
    if (j.is_object() && j.contains("apk_channel") && j["apk_channel"].is_string()) {
      return j["apk_channel"].get<std::string>();
    }
  } catch (const json::exception& e) {
    ZV_LOG_ERROR("json parse fail, message: {}", e.what());
  }
  return {};
}

std::wstring StoreCommandLine(const std::string& url, std::int32_t pullup_type) {
  std::map<std::string, std::string> options{{"from", "1002"}, {"pseudo-protocol", url}};
  // Pull-up type 1 is the only one without the silent option, which carries an empty value.
  if (pullup_type != 1) options["silent"] = "";
  return base::Utf8ToWide(base::BuildOptionString(options));
}

bool LaunchMarketEx(const config::GlobalConfig& config, const StoreLaunchEnv& env, const std::string& url) {
  if (env.is_process_running && env.is_process_running(kStoreExe)) {
    const ipc::IpcPacket packet(env.own_client_id, ipc::kClientAppstore, ipc::kMsgPseudoProtocol,
                                json{{"content", url}}, false);
    // Only a delivered packet ends here. A failed or unset send falls through to starting the
    // executable, even though the process was found running.
    if (env.send && env.send(packet)) return true;
    ZV_LOG("ipc pseudo protocol fail, protocol_string: {}", url);
  }
  const std::wstring exe = env.store_folder + L"\\" + kStoreExe;
  // An unset shell_open counts as error 1, so the launch is logged and returned as failed.
  const std::uint32_t code = env.shell_open ? env.shell_open(exe, StoreCommandLine(url, config.pullup_type)) : 1;
  if (code != 0) ZV_LOG_ERROR("execute store fail, error_code: {}, protocol_string: {}", code, url);
  return code == 0;
}

bool LaunchStoreForApp(const config::GlobalConfig& c, const StoreLaunchEnv& env) {
  const std::string url = base::Format(
      "Zentrova://app/installAndNoticeDownloader?avr_downloader_channel_id={}&pkgname={}&game_type={}&apk_channel={}"
      "&silent=1&client_type={}",
      c.channel_id, c.app_id, c.app_type, GetApkChannel(c), c.client_type);
  return LaunchMarketEx(c, env, url);
}

// Fills url before launching, so the caller can report it whatever the outcome. Silent is 1 for
// pull-up type 2 or install priority 1, and 0 otherwise.
bool LaunchAppInStore(const config::GlobalConfig& c, const StoreLaunchEnv& env, std::string& url) {
  url = base::Format(
      "Zentrova://app/callAppAutoAdaptiveEnv?avr_downloader_channel_id={}&pkgname={}&game_type={}&extra_info={}"
      "&report_info={}&silent={}&app_pullup_type={}&client_type={}",
      c.channel_id, c.app_id, c.app_type, UrlEncode(GetExtraInfo(c)), UrlEncode(GetReportInfo(c)),
      Silent(c, c.install_priority == 1 ? 1 : 0), c.app_pullup_type == 2 ? 1 : 0, c.client_type);
  return LaunchMarketEx(c, env, url);
}

bool ActivateStoreWindow(const config::GlobalConfig& c, const StoreLaunchEnv& env, std::string& url) {
  url = base::Format("Zentrova://client/windowActive?avr_downloader_channel_id={}&report_info={}&silent={}&client_type={}",
                     c.channel_id, UrlEncode(GetReportInfo(c)), Silent(c, 0), c.client_type);
  return LaunchMarketEx(c, env, url);
}

void LaunchStoreAfterInstall(const config::GlobalConfig& config, const StoreLaunchEnv& env) {
  // A configured URL wins over both built ones. The result is reported in all three cases,
  // failures included.
  std::string url = config.client_pseudo_protocol;
  bool ok = false;
  if (!url.empty()) {
    ok = LaunchMarketEx(config, env, url);
  } else if (config::ShouldPullUpApp(config)) {
    ok = LaunchAppInStore(config, env, url);
  } else {
    ok = ActivateStoreWindow(config, env, url);
  }
  report::ReportLaunchStore(ok, url);
}

}  // namespace ui
