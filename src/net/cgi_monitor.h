// The "cgi_monitor" event every request function sends when it ends: the
// URL, method and duration, and on failure the request and response details.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "net/http_response.h"

namespace net {

class CgiMonitor {
 public:
  // method: "Post" or "Download"; request_body: "null" for downloads.
  CgiMonitor(std::string url, std::string method, std::string request_body);

  // The event's parameters for `response`, `elapsed_ms` after the start.
  std::map<std::string, std::string> Params(const HttpResponse& response, long long elapsed_ms) const;
  // Hands the event to the request event sink (SetRequestEventSink).
  void Report(const HttpResponse& response) const;

 private:
  std::string url_, method_, request_body_;
  std::chrono::steady_clock::time_point start_;
};

// Where the requests' events go ("cgi_monitor" and its parameters): the
// composition root hands them to the installer's event catalogue. Unset
// (host tests), nowhere. Set once at start-up; Report may run on any thread.
using RequestEventSink =
    std::function<void(const std::string& event_code, const std::map<std::string, std::string>& params)>;
void SetRequestEventSink(RequestEventSink sink);

}  // namespace net
