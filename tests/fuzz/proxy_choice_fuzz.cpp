// The system's proxy settings and a URL (three "\n"-separated parts: proxy
// list, bypass list, URL): the proxy chosen is one entry of the list with a
// scheme, a host is lower case and holds no separator of the URL, and every
// host is reached directly when the bypass list names it.
#include <string>

#include "fuzz/fuzz_input.h"
#include "net/proxy_choice.h"

namespace {

bool HasAny(const std::string& text, const char* chars) { return text.find_first_of(chars) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::Text(data, size);
  std::string parts[3];
  for (std::string& part : parts) {
    const auto at = rest.find('\n');
    part = std::string(rest.substr(0, at));
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  }
  const std::string& proxies = parts[0];
  const std::string& bypass = parts[1];
  const std::string& url = parts[2];

  for (const char* scheme : {"http", "https"}) {
    const std::string proxy = net::ProxyForScheme(proxies, scheme);
    if (!proxy.empty()) {
      FUZZ_CHECK(proxy.find("://") != std::string::npos);
      FUZZ_CHECK(!HasAny(proxy, "; \t\r\n"));
    }
  }

  const net::UrlHost host = net::HostOf(url);
  FUZZ_CHECK(!HasAny(host.host, "/?#@"));
  for (const char c : host.host + host.scheme) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  (void)net::Bypassed(bypass, host.host);
  if (!host.host.empty() && !HasAny(host.host, "; \t\n\v\f\r")) {
    FUZZ_CHECK(net::Bypassed(host.host, host.host));
    FUZZ_CHECK(net::Bypassed(bypass + ";" + host.host, host.host));
  }
  return 0;
}
