// Which proxy a URL goes through, from the system's proxy settings as
// WinHTTP reports them: a proxy list ("host:port", or per scheme
// "http=host:port;https=host:port", entries separated by ';' or blanks) and
// a bypass list ("<local>", names, '*' wildcards). The Windows side reads the
// settings (system_proxy_win); this part only decides.
#pragma once

#include <string>

namespace net {

// The proxy for a URL of `scheme` ("http" or "https") as libcurl takes it
// ("http://host:port"); "" for a direct connection (no entry for the scheme).
std::string ProxyForScheme(const std::string& proxy_list, const std::string& scheme);

// True when `host` is to be reached directly by the bypass list.
bool Bypassed(const std::string& bypass_list, const std::string& host);

// The scheme and host of a URL, lower-case ("", "" when it has none).
struct UrlHost {
  std::string scheme, host;
};
UrlHost HostOf(const std::string& url);

}  // namespace net
