// The result of every HTTP request function: body, raw header block, status
// and transport error. A request failed when http_code > 399 or error_code != 0.
#pragma once

#include <cstdint>
#include <string>

namespace net {

struct HttpResponse {
  std::string body;        // posts: the server's text as UTF-8; empty for downloads and uploads
  std::string header;      // the header block as received (status line and empty line included)
  std::int32_t http_code = 0;   // 0 when no response arrived
  std::int32_t error_code = 0;  // libcurl result, Windows error (WinHTTP) or errno; 0: none
  std::string error_text{};     // libcurl's own message for a failure (its error buffer)

  bool Failed() const { return http_code > 399 || error_code != 0; }
};

}  // namespace net
