/*
 * Checks which fields the event carries for successful and failed responses, calling Params
 * directly with a fixed duration so that no clock or telemetry is involved.
 */
#include "net/cgi_monitor.h"

#include <gtest/gtest.h>

namespace {

TEST(CgiMonitor, SuccessCarriesOnlyTheBasics) {
  const net::CgiMonitor m("https://h/v3/x", "Post", "{\"a\":1}");
  net::HttpResponse ok{"{}", "HTTP/1.1 200 OK\r\n\r\n", 200, 0};
  const auto p = m.Params(ok, 12);
  // Comparing the whole map also catches a detail field that slips into a success.
  EXPECT_EQ(p, (std::map<std::string, std::string>{{"cgi_request_url", "https://h/v3/x"},
                                                   {"cgi_request_method", "Post"},
                                                   {"cgi_request_comsume", "12"},
                                                   {"cgi_request_result", "0"}}));
}

TEST(CgiMonitor, FailureCarriesTheDetails) {
  const net::CgiMonitor m("http://h/f.7z", "Download", "null");
  // One case for each half of Failed(): status 404 without a transport error, then transport error
  // 7 without a response.
  for (const net::HttpResponse& r : {net::HttpResponse{"missing", "HTTP/1.1 404 Not Found\r\n\r\n", 404, 0},
                                     net::HttpResponse{"", "", 0, 7}}) {
    const auto p = m.Params(r, 3);
    EXPECT_EQ(p.at("cgi_request_result"), "-1");
    EXPECT_EQ(p.at("cgi_request_body"), "null");
    EXPECT_EQ(p.at("cgi_request_http_code"), std::to_string(r.http_code));
    EXPECT_EQ(p.at("cgi_request_error_code"), std::to_string(r.error_code));
    EXPECT_EQ(p.at("cgi_request_response_body"), r.body);
    EXPECT_EQ(p.at("cgi_request_response_header"), r.header);
  }
}

}  // namespace
