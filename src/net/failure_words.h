// Words for a failed request, for the log lines that carry its codes: a
// reader should not have to know that libcurl's 60 is a certificate or that
// the WinHTTP status of a request nobody answered reads "404".
#pragma once

#include <string>

#include "net/http_response.h"

namespace net {

// libcurl: "" for success; otherwise what happened, with libcurl's own
// message (`error_text`, its error buffer) after it when there is one.
std::string CurlFailureWords(const HttpResponse& response);

// WinHTTP: "" when a server answered (its status is the truth); otherwise
// that none did and why, for lines whose status is the "404" recorded then.
std::string WinHttpFailureWords(const HttpResponse& response);
// The same in brackets after a space, for the end of a line with the codes;
// "" when a server answered.
std::string WinHttpFailureNote(const HttpResponse& response);

}  // namespace net
