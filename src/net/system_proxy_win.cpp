#include "net/system_proxy_win.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.h"
#include "base/text.h"
#include "net/proxy_choice.h"

namespace net {
namespace {

std::wstring Take(LPWSTR& text) {
  std::wstring out = text != nullptr ? std::wstring(text) : std::wstring();
  if (text != nullptr) GlobalFree(text);
  text = nullptr;
  return out;
}

std::string Resolve(const std::string& url, const UrlHost& target) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return "";
  const bool detect = ie.fAutoDetect != FALSE;
  const std::wstring script = Take(ie.lpszAutoConfigUrl);
  std::wstring list = Take(ie.lpszProxy);
  std::wstring bypass = Take(ie.lpszProxyBypass);
  if (detect || !script.empty()) {
    // Automatic configuration decides when it answers; the named proxy of
    // the settings stands when it does not.
    HINTERNET session = WinHttpOpen(L"ZentrovaInstaller", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (session != nullptr) {
      WINHTTP_AUTOPROXY_OPTIONS options{};
      if (detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      if (!script.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script.c_str();
      }
      options.fAutoLogonIfChallenged = TRUE;
      WINHTTP_PROXY_INFO info{};
      const std::wstring wide_url = base::Utf8ToWide(url);
      if (WinHttpGetProxyForUrl(session, wide_url.c_str(), &options, &info)) {
        const bool named = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        std::wstring found = Take(info.lpszProxy);
        std::wstring found_bypass = Take(info.lpszProxyBypass);
        list = named ? found : std::wstring();
        bypass = named ? found_bypass : std::wstring();
      }
      WinHttpCloseHandle(session);
    }
  }
  if (list.empty()) return "";
  if (Bypassed(base::WideToUtf8(bypass), target.host)) return "";
  return ProxyForScheme(base::WideToUtf8(list), target.scheme);
}

std::string ResolveAndLog(const std::string& url, const UrlHost& target, const std::string& key) {
  std::string proxy = Resolve(url, target);
  ZV_LOG("proxy for {}: {}", key, proxy.empty() ? "direct" : proxy);
  return proxy;
}

}  // namespace

std::string SystemProxyFor(const std::string& url) {
  // Automatic detection (on by default on many machines) asks DHCP and DNS
  // and may take seconds where nothing answers. The answer is looked for on
  // a worker and waited for at most kWait: past it this request goes direct
  // and the later ones take the answer once it is known.
  constexpr std::chrono::milliseconds kWait{1000};
  struct Known {
    std::mutex lock;
    std::condition_variable found;
    std::map<std::string, std::optional<std::string>> proxies;  // nullopt: being looked for
  };
  static auto* known = new Known;
  const UrlHost target = HostOf(url);
  if (target.host.empty()) return "";
  const std::string key = target.scheme + "://" + target.host;
  std::unique_lock hold(known->lock);
  auto [it, added] = known->proxies.try_emplace(key, std::nullopt);
  if (added) {
    std::thread([url, target, key] {
      std::string proxy = ResolveAndLog(url, target, key);
      std::lock_guard done(known->lock);
      known->proxies[key] = std::move(proxy);
      known->found.notify_all();
    }).detach();
  }
  if (!known->found.wait_for(hold, kWait, [&] { return known->proxies[key].has_value(); })) {
    ZV_LOG("proxy for {}: not known yet, direct for this request", key);
    return "";
  }
  return *known->proxies[key];
}

}  // namespace net
