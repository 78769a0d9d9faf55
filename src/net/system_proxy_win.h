// The proxy the system's settings name for a URL: the user's Internet
// settings, automatic detection and the configuration script (through
// WinHTTP, as the fallback transport finds its proxy), and the bypass list.
// Asked once per scheme and host for the run, on a worker: a request waits
// for the answer at most 1 s (automatic detection can take longer where
// nothing answers it) and goes direct meanwhile. Any thread.
#pragma once

#include <string>

namespace net {

// "http://host:port" for libcurl, or "" for a direct connection.
std::string SystemProxyFor(const std::string& url);

}  // namespace net
