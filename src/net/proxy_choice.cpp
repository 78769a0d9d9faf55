#include "net/proxy_choice.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace net {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Entries separated by ';' or blanks, empty ones dropped.
std::vector<std::string> Entries(const std::string& list) {
  std::vector<std::string> out;
  std::string current;
  for (char c : list) {
    if (c == ';' || std::isspace(static_cast<unsigned char>(c))) {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

// '*' matches any run of characters; the rest compares without regard to case.
bool WildcardMatch(const std::string& pattern, const std::string& text) {
  std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string WithScheme(const std::string& address) {
  return address.find("://") == std::string::npos ? "http://" + address : address;
}

}  // namespace

std::string ProxyForScheme(const std::string& proxy_list, const std::string& scheme) {
  std::string any;
  for (const std::string& entry : Entries(proxy_list)) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      if (any.empty()) any = entry;
      continue;
    }
    if (Lower(entry.substr(0, equals)) == Lower(scheme) && equals + 1 < entry.size()) {
      return WithScheme(entry.substr(equals + 1));
    }
  }
  return any.empty() ? std::string() : WithScheme(any);
}

bool Bypassed(const std::string& bypass_list, const std::string& host) {
  const std::string name = Lower(host);
  for (std::string entry : Entries(bypass_list)) {
    entry = Lower(entry);
    if (entry == "<local>") {
      if (name.find('.') == std::string::npos) return true;
      continue;
    }
    for (const char* prefix : {"http://", "https://"}) {
      if (entry.rfind(prefix, 0) == 0) entry.erase(0, std::char_traits<char>::length(prefix));
    }
    if (WildcardMatch(entry, name)) return true;
  }
  return false;
}

UrlHost HostOf(const std::string& url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string::npos) return {};
  UrlHost out;
  out.scheme = Lower(url.substr(0, colon));
  std::size_t begin = colon + 3;
  const std::size_t end = url.find_first_of("/?#", begin);
  std::string authority = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    out.host = Lower(authority.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  } else {
    out.host = Lower(authority.substr(0, authority.find(':')));
  }
  return out;
}

}  // namespace net
