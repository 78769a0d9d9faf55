#include "net/winhttp_client_win.h"

#include <winhttp.h>

#include <cwctype>

#include "base/text.h"
#include "base/whole_file.h"
#include "net/cgi_monitor.h"
#include "net/request_signing.h"

namespace net {
namespace {

// Owns one WinHTTP handle. Copying is disabled because two owners would close it twice.
class Handle {
 public:
  explicit Handle(HINTERNET h = nullptr) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_) WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }

 private:
  HINTERNET h_;
};

// The first run of `allowed` characters after `prefix`, or empty.
std::wstring Capture(const std::wstring& text, const std::wstring& prefix, const wchar_t* allowed) {
  for (size_t at = text.find(prefix); at != std::wstring::npos; at = text.find(prefix, at + 1)) {
    // The value ends at the first character outside `allowed`: in "charset=utf-8\r\n" it stops at
    // the \r and gives "utf-8". An empty run moves the search on to the next occurrence.
    const size_t start = at + prefix.size();
    const size_t end = text.find_first_not_of(allowed, start);
    const std::wstring value = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (!value.empty()) return value;
  }
  return {};
}

std::wstring Decode(const std::string& bytes, UINT code_page, DWORD flags) {
  // The terminating zero is converted too, as the byte count says.
  const int needed = MultiByteToWideChar(code_page, flags, bytes.c_str(), static_cast<int>(bytes.size() + 1), nullptr, 0);
  // A first call with no buffer returns the length needed, and 0 means the conversion failed. The
  // caller sees that as an empty string and can try other flags.
  if (needed <= 0) return {};
  std::wstring text(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(code_page, flags, bytes.c_str(), static_cast<int>(bytes.size() + 1), text.data(), needed);
  // Removes the converted terminator, so the length counts only real characters.
  if (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

bool StartsWithNoCase(const std::wstring& s, const std::wstring& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::towlower(s[i]) != std::towlower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

WinHttpClient::WinHttpClient(std::wstring url, Progress progress)
    : url_(std::move(url)), progress_(std::move(progress)) {}

WinHttpClient::~WinHttpClient() {
  if (session_) WinHttpCloseHandle(session_);
}

void WinHttpClient::Report(std::size_t received) {
  // A content length of 0 means unknown, and no progress is reported then. 5120 bytes of 10240
  // give 50.0.
  if (progress_ && content_length_ != 0) progress_(static_cast<double>(received) * 100.0 / content_length_);
}

void WinHttpClient::ScanHeaders() {
  const std::wstring charset = Capture(response_headers_, L"charset=",
                                       L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
  // A missing header leaves the member as it was.
  if (!charset.empty()) charset_ = charset;
  const std::wstring length = Capture(response_headers_, L"Content-Length: ", L"0123456789");
  if (!length.empty()) content_length_ = static_cast<std::uint32_t>(wcstoul(length.c_str(), nullptr, 10));
}

bool WinHttpClient::Request(const std::wstring& method, bool decode_to_text) {
  if (url_.empty()) {
    error_ = ERROR_PATH_NOT_FOUND;  // 3
    return false;
  }
  // Only the all-lower and all-upper spellings are accepted; "Get" leaves the verb empty and ends
  // in error 87.
  std::wstring verb;
  if (method == L"get" || method == L"GET") verb = L"GET";
  if (method == L"post" || method == L"POST") verb = L"POST";
  if (verb.empty()) {
    error_ = ERROR_INVALID_PARAMETER;  // 87
    return false;
  }
  // The session is kept for later requests and closed in the destructor.
  if (!session_) {
    session_ = WinHttpOpen(L"quillon_install", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session_) {
      error_ = GetLastError();
      return false;
    }
  }
  // Set on each request, so changed timeouts also apply to a session that is already open.
  WinHttpSetTimeouts(session_, timeouts_.resolve, timeouts_.connect, timeouts_.send, timeouts_.receive);

  wchar_t host[261] = {}, path[1301] = {};
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  // Lengths are in characters and include the terminator, so a host may have up to 260.
  parts.dwHostNameLength = 261;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 1301;
  // A null pointer with a nonzero length asks for the scheme to be located within the URL instead
  // of copied.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  // Query and fragment stay part of the object name.
  wchar_t extra[1301] = {};
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = 1301;
  if (!WinHttpCrackUrl(url_.c_str(), 0, 0, &parts)) return false;
  const std::wstring object = std::wstring(path) + extra;

  Handle connection(WinHttpConnect(session_, host, parts.nPort, 0));
  if (!connection.get()) return false;
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  // Declared after the connection, so it is destroyed first and the handles close in
  // child-to-parent order.
  Handle request(WinHttpOpenRequest(connection.get(), verb.c_str(), object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request.get()) return false;
  // Certificate errors are not ignored: the system verifies the peer.

  for (int attempt = 0; attempt < 3; ++attempt) {
    // A retry follows only when an attempt got no response. An HTTP error such as 404 or 503
    // counts as a completed attempt and is returned as it is.
    if (Attempt(request.get(), url_, decode_to_text)) return true;
  }
  return false;
}

bool WinHttpClient::Attempt(HINTERNET request, const std::wstring& url, bool decode_to_text) {
  if (!extra_headers_.empty() &&
      !WinHttpAddRequestHeaders(request, extra_headers_.c_str(), static_cast<DWORD>(-1),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON)) {
    error_ = GetLastError();
  }
  const auto length = static_cast<DWORD>(request_body_.size());
  // Sends only the headers, but announces the full body length; the body follows through
  // WinHttpWriteData.
  bool sent = WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, length, 0);
  if (!sent) {
    // Kept so a refused certificate or an unreachable host is visible in the
    // response, unless a later step records a newer error.
    error_ = GetLastError();
    // Maybe a proxy is needed: the user's Internet Explorer settings say which.
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
      error_ = GetLastError();
      return false;
    }
    if (ie.lpszAutoConfigUrl) {
      WINHTTP_AUTOPROXY_OPTIONS options{};
      options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP;
      options.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
      options.fAutoLogonIfChallenged = TRUE;
      WINHTTP_PROXY_INFO proxy{};
      // The script at the configured address picks the proxy for this URL, and the request is sent
      // again at once through it.
      if (WinHttpGetProxyForUrl(session_, url.c_str(), &options, &proxy)) {
        WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &proxy, sizeof proxy);
        sent = WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, length, 0);
        // WinHTTP allocates these strings and leaves freeing them to the caller; the same holds
        // for the three in `ie`.
        if (proxy.lpszProxy) GlobalFree(proxy.lpszProxy);
        if (proxy.lpszProxyBypass) GlobalFree(proxy.lpszProxyBypass);
      } else {
        error_ = GetLastError();
      }
    } else if (ie.lpszProxy) {
      WINHTTP_PROXY_INFO proxy{WINHTTP_ACCESS_TYPE_NAMED_PROXY, ie.lpszProxy, ie.lpszProxyBypass};
      // This only sets the proxy on the request handle. `sent` stays false, so the attempt fails
      // and the next one from Request goes through the proxy.
      WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &proxy, sizeof proxy);
    }
    if (ie.lpszAutoConfigUrl) GlobalFree(ie.lpszAutoConfigUrl);
    if (ie.lpszProxy) GlobalFree(ie.lpszProxy);
    if (ie.lpszProxyBypass) GlobalFree(ie.lpszProxyBypass);
    if (!sent) return false;
  }
  if (!request_body_.empty()) {
    DWORD written = 0;
    if (!WinHttpWriteData(request, request_body_.data(), length, &written)) error_ = GetLastError();
  }
  if (!WinHttpReceiveResponse(request, nullptr)) {
    error_ = GetLastError();
    return false;
  }

  DWORD size = 0;
  // With no buffer the call fails but stores the size needed, in bytes.
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (size > 0) {
    std::wstring headers(size / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, headers.data(),
                            &size, WINHTTP_NO_HEADER_INDEX)) {
      // After success `size` is in bytes without the terminator, so 200 bytes become 100
      // characters.
      headers.resize(size / sizeof(wchar_t));
      response_headers_ = headers;
      ScanHeaders();
    }
  }
  wchar_t status[32] = {};
  DWORD status_size = sizeof status;
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE, WINHTTP_HEADER_NAME_BY_INDEX, status, &status_size,
                          WINHTTP_NO_HEADER_INDEX)) {
    status_text_ = status;
  }

  // Drops what an earlier request on this client left behind.
  body_.clear();
  body_.reserve(10240);
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) {
      error_ = GetLastError();
      // The bytes received so far are kept and the attempt still returns true; error_ tells the
      // caller that the body was cut off.
      break;
    }
    Report(body_.size());
    if (available == 0) break;
    // At least doubles the capacity to avoid a reallocation per chunk: with 10000 bytes held, 8192
    // coming and a capacity of 10240, it grows to 20480.
    if (body_.size() + available > body_.capacity()) body_.reserve(std::max(body_.capacity() * 2, body_.size() + available));
    const size_t old = body_.size();
    body_.resize(old + available);
    DWORD read = 0;
    WinHttpReadData(request, body_.data() + old, available, &read);
    // Trims the buffer to what was really read, which may be less than announced.
    body_.resize(old + read);
  }
  Report(body_.size());

  if (decode_to_text) {
    const bool utf8 = StartsWithNoCase(charset_, L"utf-8");
    // MB_PRECOMPOSED is not a valid flag for UTF-8, so that conversion passes 0.
    response_text_ = utf8 ? Decode(body_, CP_UTF8, 0) : Decode(body_, CP_ACP, MB_PRECOMPOSED);
    // Empty text from a body that has bytes means the conversion failed; it is tried once more in
    // the ANSI code page without flags.
    if (response_text_.empty() && !body_.empty()) response_text_ = Decode(body_, CP_ACP, 0);
  }
  return true;
}

net::HttpResponse WinHttpPost(const std::string& url, const std::string& body) {
  const net::CgiMonitor monitor(url, "Post", body);
  WinHttpClient client(base::Utf8ToWide(url));
  client.SetRequestBody(body);
  net::SignedHeaders signed_headers;
  net::SignRequestHeaders(body, signed_headers);
  std::wstring headers;
  // WinHTTP takes the headers as one string with a line break between them; the keys already
  // contain ": ".
  for (const auto& [key, value] : signed_headers) headers += base::Utf8ToWide(key + value) + L"\r\n";
  client.SetExtraHeaders(headers);
  client.Request(L"POST", true);
  net::HttpResponse r;
  // Without a response the status text is empty and converts to 0, the value HttpResponse uses for
  // that case.
  r.http_code = static_cast<std::int32_t>(wcstol(client.status().c_str(), nullptr, 10));
  r.body = base::WideToUtf8(client.response_text());
  r.header = base::WideToUtf8(client.response_headers());
  r.error_code = static_cast<std::int32_t>(client.error());
  monitor.Report(r);
  return r;
}

net::HttpResponse WinHttpDownload(const std::string& url, const base::fs::path& path,
                                  WinHttpClient::Progress progress) {
  const net::CgiMonitor monitor(url, "Download", "null");
  WinHttpClient client(base::Utf8ToWide(url), std::move(progress));
  client.Request(L"GET", false);
  net::HttpResponse r;
  r.header = base::WideToUtf8(client.response_headers());
  r.http_code = static_cast<std::int32_t>(wcstol(client.status().c_str(), nullptr, 10));
  if (!client.body().empty()) {
    base::WriteWholeFile(path, client.body());
  }
  r.error_code = static_cast<std::int32_t>(client.error());
  monitor.Report(r);
  return r;
}

}  // namespace net
