/*
 * Each request sets up its own libcurl easy handle with TLS checks, time limits and a proxy, runs
 * it on the calling thread, and gathers the outcome in an HttpResponse. CurlPost signs the body
 * and leaves the transfer to CurlPostWithHeaders, while downloads and uploads set up their own.
 * The CA file path and the proxy resolver are shared between requests and read during setup, so
 * changing them does not affect a transfer already running. Once a handle exists, the order is
 * perform, read the status code, free the handle, then report.
 */
#include "net/curl_http.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "base/whole_file.h"
#include "net/cgi_monitor.h"
#include "net/request_signing.h"
#include "net/time_limits.h"

namespace net {
namespace {

std::mutex g_ca_lock;  // guards g_ca_file
base::fs::path g_ca_file;
std::atomic<ProxyResolver> g_proxy_resolver{nullptr};

void SetProxy(CURL* curl, const std::string& url) {
  // Loaded once, so the null check and the call use the same pointer even if the resolver is
  // replaced in between.
  const ProxyResolver resolve = g_proxy_resolver.load();
  if (resolve == nullptr) return;
  const std::string proxy = resolve(url);
  // libcurl copies string options, so the local proxy string may go away before the transfer runs.
  if (!proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
}

// libcurl calls this once per chunk, so the pieces are appended. Returning any number other than
// the bytes offered would make it abort the transfer with a write error.
size_t AppendTo(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

// Peer verification on, always; only the trust anchors are configurable.
void SetTls(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  std::lock_guard lock(g_ca_lock);
  if (!g_ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, base::PathToUtf8(g_ca_file).c_str());
}

// The limits of time_limits.h; `small_answer` adds the overall one.
void SetTimeLimits(CURL* curl, bool small_answer) {
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // The two low-speed options work as a pair: the transfer is aborted once its speed has stayed
  // below the limit for kStallSeconds. A long transfer that keeps moving is not cut off by them.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  if (small_answer) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kSmallAnswerTotalMs);
  // A time-out must not raise a signal in a multi-threaded process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

// Runs the transfer into `r`: libcurl's result and, for a failure, its own
// words for it (the error buffer), which the log lines quote.
void Perform(CURL* curl, HttpResponse& r) {
  // The buffer lives on this stack frame while the handle outlives the call, so it has to be
  // detached again before returning, or later libcurl calls could write to dead memory.
  char errors[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
  // An HTTP error status is no libcurl failure here, because CURLOPT_FAILONERROR is not set: a 404
  // that arrives whole gives error_code 0 and http_code 404.
  r.error_code = curl_easy_perform(curl);
  if (r.error_code != 0) r.error_text = errors;
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
}

// Stays 0 when no response arrived, for example after a refused connection. It needs a live
// handle, so callers ask before resetting theirs.
std::int32_t ResponseCode(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<std::int32_t>(code);
}

// A new easy handle; without one the call fails as libcurl would say, and is reported.
Easy NewEasy(const CgiMonitor& monitor, HttpResponse& r) {
  Easy curl(curl_easy_init());
  if (!curl) {
    r.error_code = CURLE_FAILED_INIT;
    monitor.Report(r);
  }
  return curl;
}

FILE* OpenForWriting(const base::fs::path& path) {
#ifdef _WIN32
  // The wide-character call takes the native Windows path as it is, so names outside the ANSI code
  // page open too.
  return _wfopen(path.c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

}  // namespace

void SetProxyResolver(ProxyResolver resolver) { g_proxy_resolver = resolver; }
ProxyResolver CurrentProxyResolver() { return g_proxy_resolver.load(); }

void SetTrustedCaFile(const base::fs::path& path) {
  std::lock_guard lock(g_ca_lock);
  g_ca_file = path;
}

base::fs::path TrustedCaFile() {
  std::lock_guard lock(g_ca_lock);
  return g_ca_file;
}

HttpResponse CurlPost(const std::string& url, const std::string& body) {
  SignedHeaders signed_headers;
  SignRequestHeaders(body, signed_headers);
  curl_slist* list = nullptr;
  // Key and value are joined as they stand, so the colon between them must already be part of one
  // of the strings. curl_slist_append copies the text, so the temporary may die at once.
  for (const auto& [key, value] : signed_headers) list = curl_slist_append(list, (key + value).c_str());
  HttpResponse response = CurlPostWithHeaders(url, list, body);
  // CurlPostWithHeaders does not take ownership of the list, and libcurl does not copy it, so it
  // is freed only after the transfer has ended.
  curl_slist_free_all(list);
  return response;
}

HttpResponse CurlPostWithHeaders(const std::string& url, curl_slist* headers, const std::string& body) {
  const CgiMonitor monitor(url, "Post", body);
  HttpResponse r;
  Easy curl = NewEasy(monitor, r);
  // NewEasy has already reported this failure; reporting here again would send a second event.
  if (!curl) return r;
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, AppendTo);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &r.header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, AppendTo);
  curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // libcurl keeps this pointer without copying the data, so body must stay unchanged until Perform
  // returns. The explicit size below lets a body with zero bytes go out whole instead of ending at
  // the first one.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  SetTls(curl.get());
  SetTimeLimits(curl.get(), true);
  SetProxy(curl.get(), url);
  Perform(curl.get(), r);
  r.http_code = ResponseCode(curl.get());
  curl.reset();
  monitor.Report(r);
  return r;
}

HttpResponse CurlDownload(const std::string& url, const base::fs::path& path) {
  const CgiMonitor monitor(url, "Download", "null");
  HttpResponse r;
  FILE* file = OpenForWriting(path);
  if (!file) {
    r.error_code = errno;
    return r;
  }
  // The file is already open and truncated at this point, so a failure here still leaves an empty
  // file behind.
  Easy curl = NewEasy(monitor, r);
  if (!curl) {
    std::fclose(file);
    return r;
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // With no write callback set, libcurl's default one writes to this FILE*. r.body therefore stays
  // empty, and the body of an error answer such as a 404 lands in the file too.
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, file);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &r.header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, AppendTo);
  SetTls(curl.get());
  // No overall limit, since the duration depends on the file's size; the connect and stall limits
  // still apply.
  SetTimeLimits(curl.get(), false);
  SetProxy(curl.get(), url);
  Perform(curl.get(), r);
  std::fclose(file);
  r.http_code = ResponseCode(curl.get());
  curl.reset();
  monitor.Report(r);
  return r;
}

HttpResponse CurlUploadFile(const std::string& url, const base::fs::path& path) {
  const std::string content = base::ReadWholeFile(path).value_or(std::string());
  const CgiMonitor monitor(url, "Post", content);
  HttpResponse r;
  Easy curl = NewEasy(monitor, r);
  if (!curl) return r;
  curl_mime* mime = curl_mime_init(curl.get());
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, "cache-control:");
  curl_mime_data(part, "no-cache", CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(mime);
  curl_mime_name(part, "content-type:");
  curl_mime_data(part, "multipart/form-data", CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(mime);
  curl_mime_name(part, "file");
  curl_mime_filename(part, "data");
  // Given with its size, so binary content may contain zero bytes. libcurl copies the data into
  // the part.
  curl_mime_data(part, content.data(), content.size());

  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &r.header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, AppendTo);
  // The answer's body is not wanted; without a writer libcurl would print it.
  std::string ignored;
  // Kept out of r.body, so a failure event for an upload carries an empty response body.
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &ignored);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, AppendTo);
  SetTls(curl.get());
  SetTimeLimits(curl.get(), false);
  SetProxy(curl.get(), url);
  Perform(curl.get(), r);
  r.http_code = ResponseCode(curl.get());
  curl.reset();
  // The handle refers to the form during the transfer, so the form is freed only after the handle
  // is gone.
  curl_mime_free(mime);
  monitor.Report(r);
  return r;
}

}  // namespace net
