// Blocking HTTP requests on libcurl, each returning an HttpResponse and
// ending with a "cgi_monitor" event. Safe to call from several threads at
// once: every call owns its handles.
//
// TLS peers are verified (certificate chain and host name) against the
// system's trusted roots, or, when an administrator configured a CA file
// (SetTrustedCaFile), against that file instead (tests use their own CA).
// Revocation is checked best-effort: an unreachable revocation server does
// not fail the request. Every request has the time limits of time_limits.h.
#pragma once

#include "base/fs.h"
#include <string>

#include <curl/curl.h>

#include "net/http_response.h"

namespace net {

// Signs `body` and posts it with the signed headers.
HttpResponse CurlPost(const std::string& url, const std::string& body);
HttpResponse CurlPostWithHeaders(const std::string& url, curl_slist* headers, const std::string& body);
// GET straight into `path` (truncated first). An unopenable file returns
// error_code = errno, http_code 0 and sends no event. The file stays on disk.
HttpResponse CurlDownload(const std::string& url, const base::fs::path& path);
// Multipart POST of the whole file as part "file" (file name "data").
HttpResponse CurlUploadFile(const std::string& url, const base::fs::path& path);

// The CA bundle (PEM) to verify peers with; empty: the system's roots.
void SetTrustedCaFile(const base::fs::path& path);
// The file set there ("" when none: the system's roots). The segmented
// downloader is handed the same file, so every peer is verified alike.
base::fs::path TrustedCaFile();

// Where each request's proxy comes from ("" or no resolver: direct). Set
// once at start-up, before requests run.
using ProxyResolver = std::string (*)(const std::string& url);
void SetProxyResolver(ProxyResolver resolver);
ProxyResolver CurrentProxyResolver();

}  // namespace net
