#include "net/failure_words.h"

#include <gtest/gtest.h>

namespace {

net::HttpResponse Failure(int http_code, int error_code, std::string header = "", std::string text = "") {
  net::HttpResponse r;
  r.http_code = http_code;
  r.error_code = error_code;
  r.header = std::move(header);
  r.error_text = std::move(text);
  return r;
}

TEST(FailureWords, Curl) {
  struct Case {
    net::HttpResponse response;
    std::string words;
  };
  const Case cases[] = {
      {Failure(200, 0), ""},
      {Failure(0, 7, "", "Failed to connect to 127.0.0.1 port 1"),
       "no connection could be made (refused or unreachable): Failed to connect to 127.0.0.1 port 1"},
      {Failure(0, 28), "no answer within the time limit"},
      {Failure(0, 60, "",
               "schannel: SNI or certificate check failed: SEC_E_WRONG_PRINCIPAL (0x80090322) - The target "
               "principal name is incorrect."),
       "the server's certificate does not match the host name: schannel: SNI or certificate check failed: "
       "SEC_E_WRONG_PRINCIPAL (0x80090322) - The target principal name is incorrect."},
      {Failure(0, 60, "",
               "schannel: CertGetNameString() failed to match connection hostname (localhost) against server "
               "certificate names"),
       "the server's certificate does not match the host name: schannel: CertGetNameString() failed to match "
       "connection hostname (localhost) against server certificate names"},
      {Failure(0, 60, "", "SSL: no alternative certificate subject name matches target host name '127.0.0.2'"),
       "the server's certificate does not match the host name: SSL: no alternative certificate subject name "
       "matches target host name '127.0.0.2'"},
      {Failure(0, 60, "", "SSL certificate problem: unable to get local issuer certificate"),
       "the server's certificate is not from a trusted CA: SSL certificate problem: unable to get local issuer "
       "certificate"},
      {Failure(0, 60), "the server's certificate was not accepted"},
      {Failure(0, 99), "the request failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(net::CurlFailureWords(c.response), c.words) << c.response.error_code;
}

// WinHTTP records the status "404" when nothing was received: the words
// say that no server answered, and why.
TEST(FailureWords, WinHttp) {
  EXPECT_EQ(net::WinHttpFailureWords(Failure(503, 0, "HTTP/1.1 503\r\n\r\n")), "");
  EXPECT_EQ(net::WinHttpFailureWords(Failure(404, 0, "HTTP/1.1 404 Not Found\r\n\r\n")), "");
  EXPECT_EQ(net::WinHttpFailureWords(Failure(404, 12029)),
            "no server answered: no connection could be made (refused or unreachable); 404 is the status recorded "
            "when none did");
  EXPECT_EQ(net::WinHttpFailureWords(Failure(404, 12157)),
            "no server answered: the secure channel could not be set up (TLS); 404 is the status recorded when "
            "none did");
  EXPECT_EQ(net::WinHttpFailureWords(Failure(200, 12002, "HTTP/1.1 200 OK\r\n\r\n")),
            "no complete answer: no answer within the time limit");
  EXPECT_EQ(net::WinHttpFailureNote(Failure(503, 0, "HTTP/1.1 503\r\n\r\n")), "");
  EXPECT_EQ(net::WinHttpFailureNote(Failure(200, 12002, "HTTP/1.1 200 OK\r\n\r\n")),
            " (no complete answer: no answer within the time limit)");
  EXPECT_EQ(net::WinHttpFailureWords(Failure(404, 12345)),
            "no server answered: WinHTTP error 12345; 404 is the status recorded when none did");
}

}  // namespace
