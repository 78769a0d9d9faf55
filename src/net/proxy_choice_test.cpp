#include "net/proxy_choice.h"

#include <gtest/gtest.h>

namespace {

TEST(ProxyChoice, ProxyForScheme) {
  struct Case {
    const char* list;
    const char* scheme;
    const char* proxy;
  };
  const Case cases[] = {
      {"", "https", ""},
      {"127.0.0.1:3128", "https", "http://127.0.0.1:3128"},
      {"proxy.corp:8080", "http", "http://proxy.corp:8080"},
      {"http=h1:80;https=h2:443", "https", "http://h2:443"},
      {"http=h1:80;https=h2:443", "http", "http://h1:80"},
      {"HTTPS=h2:443", "https", "http://h2:443"},
      {"ftp=f:21", "https", ""},                      // nothing for this scheme: direct
      {"ftp=f:21 generic:3128", "https", "http://generic:3128"},
      {"https=h2:443; plain:1", "https", "http://h2:443"},
      {"http://p.corp:8080", "https", "http://p.corp:8080"},
      {"https=", "https", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(net::ProxyForScheme(c.list, c.scheme), c.proxy) << c.list << " " << c.scheme;
}

TEST(ProxyChoice, Bypass) {
  struct Case {
    const char* list;
    const char* host;
    bool bypassed;
  };
  const Case cases[] = {
      {"", "svc.example", false},
      {"<local>", "intranet", true},
      {"<local>", "svc.example", false},
      {"*.corp;localhost", "LOCALHOST", true},
      {"*.corp;localhost", "a.b.corp", true},
      {"*.corp;localhost", "corp.example", false},
      {"10.*", "10.1.2.3", true},
      {"http://svc.example", "svc.example", true},
      {"svc.exam*le", "svc.example", true},
      {"svc.example", "other.svc.example", false},
      {"intranet*", "intranet", true},
      {"intranet*", "intranet.corp", true},
      {"intranet*", "my.intranet", false},
  };
  for (const Case& c : cases) EXPECT_EQ(net::Bypassed(c.list, c.host), c.bypassed) << c.list << " " << c.host;
}

TEST(ProxyChoice, HostOf) {
  EXPECT_EQ(net::HostOf("https://User@Svc.Example:8443/v3/x?y").host, "svc.example");
  EXPECT_EQ(net::HostOf("https://User@Svc.Example:8443/v3/x?y").scheme, "https");
  EXPECT_EQ(net::HostOf("http://[::1]:80/").host, "::1");
  EXPECT_EQ(net::HostOf("localhost/x").host, "");
  EXPECT_EQ(net::HostOf("https://h?x=1").host, "h");
  EXPECT_EQ(net::HostOf("https://h#f").host, "h");
  // The user information ends at the last '@' of the authority.
  EXPECT_EQ(net::HostOf("http://u:p@ss@h/").host, "h");
  EXPECT_EQ(net::HostOf("http://h/p@q").host, "h");
}

}  // namespace
