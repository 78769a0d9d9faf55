/*
 * Times one request from construction to Report and turns its outcome into string parameters for a
 * process-wide sink, which a mutex guards because requests may end on several threads.
 */
#include "net/cgi_monitor.h"

#include <mutex>

namespace net {
namespace {

std::mutex g_sink_lock;  // guards Sink()
RequestEventSink& Sink() {
  // Never deleted, so no exit-time destructor can destroy the sink while a late Report is still
  // copying it.
  static auto* sink = new RequestEventSink();
  return *sink;
}

}  // namespace

void SetRequestEventSink(RequestEventSink sink) {
  std::lock_guard hold(g_sink_lock);
  Sink() = std::move(sink);
}

CgiMonitor::CgiMonitor(std::string url, std::string method, std::string request_body)
    : url_(std::move(url)),
      method_(std::move(method)),
      request_body_(std::move(request_body)),
      start_(std::chrono::steady_clock::now()) {}

std::map<std::string, std::string> CgiMonitor::Params(const HttpResponse& r, long long elapsed_ms) const {
  std::map<std::string, std::string> p{
      {"cgi_request_url", url_},
      {"cgi_request_method", method_},
      {"cgi_request_comsume", std::to_string(elapsed_ms)},
      {"cgi_request_result", r.Failed() ? "-1" : "0"},
  };
  // A successful request yields four entries, a failed one nine.
  if (r.Failed()) {
    p["cgi_request_body"] = request_body_;
    p["cgi_request_http_code"] = std::to_string(r.http_code);
    p["cgi_request_error_code"] = std::to_string(r.error_code);
    p["cgi_request_response_body"] = r.body;
    p["cgi_request_response_header"] = r.header;
  }
  return p;
}

void CgiMonitor::Report(const HttpResponse& response) const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  RequestEventSink sink;
  {
    std::lock_guard hold(g_sink_lock);
    // Copied under the lock but called after its release, so a slow sink holds up no other thread
    // and may itself replace the sink.
    sink = Sink();
  }
  if (sink) sink("cgi_monitor", Params(response, elapsed.count()));
}

}  // namespace net
