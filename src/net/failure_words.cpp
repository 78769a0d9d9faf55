#include "net/failure_words.h"

namespace net {
namespace {

// libcurl result codes (curl/curl.h), by number: this file stays free of
// libcurl's headers so that every caller may use it.
const char* CurlWords(int code) {
  switch (code) {
    case 5: return "the proxy's name could not be resolved";
    case 6: return "the host name could not be resolved";
    case 7: return "no connection could be made (refused or unreachable)";
    case 28: return "no answer within the time limit";
    case 35: return "the TLS handshake failed";
    case 52: return "the server closed the connection without an answer";
    case 56: return "the connection broke while receiving";
    case 58: return "the client certificate was refused";
    case 60: return "the server's certificate was not accepted";
    case 77: return "the trusted CA file could not be read";
    default: return "the request failed";
  }
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

std::string CurlFailureWords(const HttpResponse& response) {
  if (response.error_code == 0) return "";
  std::string words = CurlWords(response.error_code);
  if (response.error_code == 60) {
    // Schannel says SEC_E_WRONG_PRINCIPAL (libcurl's own name check says
    // "failed to match connection hostname"), OpenSSL "no alternative
    // certificate subject name matches" or "does not match".
    const std::string& t = response.error_text;
    if (Contains(t, "WRONG_PRINCIPAL") || Contains(t, "principal name is incorrect") ||
        Contains(t, "failed to match connection hostname") ||
        Contains(t, "subject name") || Contains(t, "does not match")) {
      words = "the server's certificate does not match the host name";
    } else if (Contains(t, "UNTRUSTED_ROOT") || Contains(t, "unable to get local issuer") ||
               Contains(t, "self-signed") || Contains(t, "self signed")) {
      words = "the server's certificate is not from a trusted CA";
    }
  }
  if (!response.error_text.empty()) words += ": " + response.error_text;
  return words;
}

std::string WinHttpFailureWords(const HttpResponse& response) {
  if (response.error_code == 0) return "";
  std::string why;
  switch (response.error_code) {
    case 12002: why = "no answer within the time limit"; break;
    case 12007: why = "the host name could not be resolved"; break;
    case 12029: why = "no connection could be made (refused or unreachable)"; break;
    case 12030: why = "the connection was closed"; break;
    case 12037: why = "the server's certificate has expired"; break;
    case 12038: why = "the server's certificate does not match the host name"; break;
    case 12044: why = "the server asked for a client certificate"; break;
    case 12045: why = "the server's certificate is not from a trusted CA"; break;
    case 12152: why = "the server's answer could not be read"; break;
    case 12157: why = "the secure channel could not be set up (TLS)"; break;
    case 12175: why = "the server's certificate was not accepted"; break;
    default: why = "WinHTTP error " + std::to_string(response.error_code); break;
  }
  return response.http_code == 404 && response.header.empty()
             ? "no server answered: " + why + "; 404 is the status recorded when none did"
             : "no complete answer: " + why;
}

std::string WinHttpFailureNote(const HttpResponse& response) {
  const std::string words = WinHttpFailureWords(response);
  return words.empty() ? words : " (" + words + ")";
}

}  // namespace net
