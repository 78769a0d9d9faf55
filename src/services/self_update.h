// Whether this installer must give way to a newer one, and the pieces of
// that hand-over that do not touch the machine: the policy request and its
// answer, the download with its single fallback, the successor's file name
// and command line. The Windows side (temporary folder, signature check,
// start) is app/self_update_win.
//
// Runs on the main thread during start-up, before the other threads exist.
#pragma once

#include <cstdint>
#include "base/fs.h"
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/global_config.h"
#include "net/http_response.h"

namespace services {

struct SelfUpdatePolicy {
  std::int32_t need_update = 0;  // 1: the installer must update itself
  std::int32_t policy_id = 0;
  std::int32_t supply_id = 0;
  std::string download_url;
};

// Compact, keys in byte order: {"env_info", "report_data": from_source,
// "version": the installer's version}; the record keeps its member order.
// Throws on text that is not UTF-8.
std::string BuildPolicyRequestBody(const config::GlobalConfig& config, const nlohmann::ordered_json& env_info);

// The answer: "msg" exactly "SUCCESS" and "data" with all four members (any
// JSON number for the three numbers). Nothing when the answer says no or
// cannot be read; unreadable answers log "json parse fail, message: {}".
std::optional<SelfUpdatePolicy> ParsePolicyAnswer(const std::string& body);

struct PolicyTransport {
  std::function<net::HttpResponse(const std::string& url, const std::string& body)> primary;
  std::function<net::HttpResponse(const std::string& url, const std::string& body)> fallback;
};

// One primary attempt, one fallback attempt when it failed (a status above
// 399, a transport error or an empty body), then the answer. The policy, or
// nothing when no update is needed or the service could not say.
std::optional<SelfUpdatePolicy> RequestSelfUpdatePolicy(const config::GlobalConfig& config, const std::string& url,
                                                        const nlohmann::ordered_json& env_info,
                                                        const PolicyTransport& transport);

struct DownloadTransport {
  std::function<net::HttpResponse(const std::string& url, const base::fs::path& path)> primary;
  std::function<net::HttpResponse(const std::string& url, const base::fs::path& path)> fallback;
};

// The successor into `path`: the primary download, the fallback once when it
// failed; logs "http download fail, ..." when both did. True when fetched.
bool DownloadSuccessor(const std::string& url, const base::fs::path& path, const DownloadTransport& transport);

// Only a successor fetched over TLS may replace this installer: the address
// must start with "https://" (any case) and name a host.
bool IsAcceptedSuccessorUrl(const std::string& url);

// A four-part file version packed as major.minor.build.revision, 16 bits
// each (the layout of a version resource's fixed part).
struct FileVersion {
  std::uint64_t packed = 0;
  std::string Text() const;
};
// Only a newer build replaces this one: an older or equal one, however
// validly signed, could bring back faults the running build fixed.
bool IsNewerSuccessor(FileVersion successor, FileVersion current);

// "quillon_installer_{ticks % 10000}.exe" (ticks: 100-ns units, no padding).
std::wstring SuccessorFileName(std::uint64_t ticks);

// What the successor is started with: only the self-update switch,
// `--disable-self-update "1" `.
std::wstring SuccessorArguments();

}  // namespace services
