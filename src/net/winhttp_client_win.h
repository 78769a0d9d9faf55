// The WinHTTP transport, the fallback of the libcurl request helpers. One
// WinHttpClient per call; the session lives as long as the client. Peers are
// verified by the system (no certificate errors are ignored).
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include "base/fs.h"
#include <functional>
#include <string>
#include <vector>

#include "net/http_response.h"

namespace net {

struct HttpTimeouts {
  int resolve = 0;  // no limit
  int connect = 60000;
  int send = 30000;
  int receive = 30000;
};

class WinHttpClient {
 public:
  using Progress = std::function<void(double percent)>;

  explicit WinHttpClient(std::wstring url, Progress progress = {});
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;
  ~WinHttpClient();

  void SetRequestBody(std::string body) { request_body_ = std::move(body); }
  void SetExtraHeaders(std::wstring headers) { extra_headers_ = std::move(headers); }

  // method "get"/"GET" or "post"/"POST"; up to three attempts. False on
  // failure, with the reason in error().
  bool Request(const std::wstring& method, bool decode_to_text);

  // The status as text, "404" when none was received.
  std::wstring status() const { return status_text_.empty() ? L"404" : status_text_; }
  DWORD error() const { return error_; }
  const std::wstring& response_headers() const { return response_headers_; }
  const std::wstring& response_text() const { return response_text_; }
  const std::string& body() const { return body_; }
  const std::wstring& charset() const { return charset_; }
  std::uint32_t content_length() const { return content_length_; }

 private:
  bool Attempt(HINTERNET request, const std::wstring& url, bool decode_to_text);
  void ScanHeaders();
  void Report(std::size_t received);

  HINTERNET session_ = nullptr;
  std::wstring url_;
  std::wstring response_headers_;
  std::wstring response_text_;
  std::wstring charset_ = L"utf-8";
  std::string body_;
  Progress progress_;
  std::uint32_t content_length_ = 0;
  std::string request_body_;
  std::wstring extra_headers_;
  DWORD error_ = 0;
  std::wstring status_text_;
  HttpTimeouts timeouts_;
};

// Signed POST; the response decoded to UTF-8 text.
net::HttpResponse WinHttpPost(const std::string& url, const std::string& body);
// GET into memory, then the whole body into `path` (truncated).
net::HttpResponse WinHttpDownload(const std::string& url, const base::fs::path& path,
                                  WinHttpClient::Progress progress = {});

}  // namespace net
