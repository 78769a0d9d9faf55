// The WinHTTP transport against the local product server.
#include "net/winhttp_client_win.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "config/global_config.h"
#include "net/curl_http.h"
#include "services/client_update_request.h"

namespace {

// ZV_SERVER_STATE must be a string literal, since it is joined to its neighbours at compile time;
// Z: is the drive under which Wine usually shows the Unix root. The file is read anew on each
// call. If it is missing or empty, parse throws and the test fails there instead of going on with
// a wrong port.
nlohmann::json Ports() {
  std::ifstream in("Z:" ZV_SERVER_STATE "/ports.json");
  return nlohmann::json::parse(in);
}
std::string Url(const char* scheme, const std::string& path) {
  const bool https = std::string(scheme) == "https";
  return std::string(scheme) + "://" + (https ? "localhost" : "127.0.0.1") + ":" +
         std::to_string(Ports()[https ? "https" : "http"].get<int>()) + path;
}

// Goes through WinHttpClient itself, so control calls need a working transport too. The path is
// widened character by character, which is right for ASCII only. The comparison is exact: L"post"
// would be sent without the "{}" body.
std::string Control(const std::string& path, const std::wstring& method) {
  net::WinHttpClient client(std::wstring(L"http://127.0.0.1:") + std::to_wstring(Ports()["http"].get<int>()) +
                                 std::wstring(path.begin(), path.end()));
  if (method == L"POST") client.SetRequestBody("{}");
  EXPECT_TRUE(client.Request(method, false));
  return client.body();
}

TEST(WinHttp, SignedPostReachesTheServer) {
  // Clears what earlier tests left on the server, since the count below must cover this test
  // alone.
  Control("/__control/reset", L"POST");
  const net::HttpResponse r = net::WinHttpPost(Url("http", "/v3/zntv_client_update"), R"({"scene":2})");
  EXPECT_EQ(r.http_code, 200);
  EXPECT_EQ(r.error_code, 0);
  EXPECT_EQ(nlohmann::json::parse(r.body)["code"], 0) << r.body;
  // rfind with position 0 can match only at the start, so this is a prefix test on the status
  // line.
  EXPECT_EQ(r.header.rfind("HTTP/1.", 0), 0u) << r.header;
  // The list is expected to hold just the signed POST; neither the reset nor this control request
  // counts.
  const auto received = nlohmann::json::parse(Control("/__control/requests", L"GET"));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["verdict"], "signature ok");  // the server checks presence and order too
}

TEST(WinHttp, EmptyUrlAndMissingPath) {
  // There is nowhere to send these two requests, so the 404 does not come from a server. The error
  // code is what sets them apart from an answered 404.
  const net::HttpResponse empty = net::WinHttpPost("", "{}");
  EXPECT_EQ(empty.http_code, 404);
  EXPECT_EQ(empty.error_code, 3);
  const net::HttpResponse download = net::WinHttpDownload("", "C:\\never.bin");
  EXPECT_EQ(download.http_code, 404);
  EXPECT_EQ(download.error_code, 3);

  // Here the server is reachable and the path is unknown to it. The status alone could not prove
  // an answer, because status() falls back to the same 404.
  const net::HttpResponse missing = net::WinHttpPost(Url("http", "/v3/nothing_here"), "{}");
  EXPECT_EQ(missing.http_code, 404);
  EXPECT_TRUE(missing.Failed());
}

TEST(WinHttp, DownloadWithProgress) {
  std::vector<double> progress;
  const std::wstring path = L"C:\\zv_winhttp_engine.7z";
  const net::HttpResponse r = net::WinHttpDownload(Url("http", "/files/engine.7z"), path,
                                                        [&](double p) { progress.push_back(p); });
  EXPECT_EQ(r.http_code, 200);
  EXPECT_EQ(r.error_code, 0);
  EXPECT_EQ(std::filesystem::file_size(path), 300000u);
  // Must stop the test when it fails: back() on an empty vector is undefined.
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 100.0);
  // Equal neighbours are allowed, falling values are not. It starts at 1 because each value is
  // compared with the one before it.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);
  std::filesystem::remove(path);
}

// A percentage needs a total. Without a Content-Length the callback must stay silent, yet the
// download must still arrive whole.
TEST(WinHttp, NoContentLengthMeansNoProgress) {
  int calls = 0;
  const std::wstring path = L"C:\\zv_winhttp_nolength.7z";
  const net::HttpResponse r = net::WinHttpDownload(Url("http", "/files/store.7z?nolength"), path,
                                                        [&](double) { ++calls; });
  EXPECT_EQ(r.http_code, 200);
  EXPECT_EQ(std::filesystem::file_size(path), 70000u);
  EXPECT_EQ(calls, 0);
  std::filesystem::remove(path);
}

TEST(WinHttp, OtherCharsetsAreDecodedWithTheAnsiCodePage) {
  Control("/__control/reset", L"POST");
  net::WinHttpClient arm(std::wstring(L"http://127.0.0.1:") + std::to_wstring(Ports()["http"].get<int>()) +
                              L"/__control/fault");
  // Arms the fault for one request to this path, so the POST below is the one that gets the
  // Latin-1 answer.
  arm.SetRequestBody(R"({"path":"/v3/zntv_client_update","mode":"latin1","count":1})");
  ASSERT_TRUE(arm.Request(L"POST", false));
  const net::HttpResponse r = net::WinHttpPost(Url("http", "/v3/zntv_client_update"), "{}");
  EXPECT_EQ(r.http_code, 200);
  // E9 is "e acute" in every Western ANSI code page; as UTF-8 it would be invalid.
  EXPECT_EQ(r.body, "{\"code\":0,\"text\":\"caf\xC3\xA9\"}") << r.body;
}

TEST(WinHttp, FallbackAnswersAfterFifteenFailedCurlAttempts) {
  Control("/__control/reset", L"POST");
  net::WinHttpClient arm(std::wstring(L"http://127.0.0.1:") + std::to_wstring(Ports()["http"].get<int>()) +
                              L"/__control/fault");
  // The count equals the number of primary attempts: requests 1 to 15 get a 503 and the 16th, from
  // the fallback, gets the real answer.
  arm.SetRequestBody(R"({"path":"/v3/zntv_client_update","mode":"status:503","count":15})");
  ASSERT_TRUE(arm.Request(L"POST", false));
  config::GlobalConfig c;
  int waits = 0;
  // Primary transport, fallback and wait, in that order. The wait only counts, so the test does
  // not sleep between attempts.
  const services::UpdateRequestTransport transport{net::CurlPost, net::WinHttpPost,
                                                   [&](std::chrono::milliseconds) { ++waits; }};
  const auto result =
      services::RequestClientUpdateInfo(c, Url("http", "/v3/zntv_client_update"), nlohmann::json::object(), transport);
  ASSERT_TRUE(result);
  const auto& info = result.info;
  // One wait for each failed attempt, the fifteenth included, before the fallback takes over.
  EXPECT_EQ(waits, 15);
  EXPECT_EQ(result.exit_code, 1);  // kept: the primary transport failed
  EXPECT_EQ(result.detail_code[0], 503);
  EXPECT_EQ(info->components.size(), 2u);
  const auto received = nlohmann::json::parse(Control("/__control/requests", L"GET"));
  // 15 refused requests and 1 from the fallback; each must carry a valid signature, whichever
  // transport sent it.
  ASSERT_EQ(received.size(), 16u);
  for (const auto& request : received) EXPECT_EQ(request["verdict"], "signature ok");
}

TEST(WinHttp, UntrustedCertificateIsRefused) {
  // The handshake fails before any HTTP is exchanged, so the cause shows in error_code alone.
  const net::HttpResponse r = net::WinHttpPost(Url("https", "/v3/zntv_client_update"), "{}");
  EXPECT_TRUE(r.Failed());
  EXPECT_EQ(r.http_code, 404);  // nothing received
  // A failed secure channel (how Wine reports the refused chain) or an explicit certificate failure.
  EXPECT_TRUE(r.error_code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR || r.error_code == ERROR_WINHTTP_SECURE_FAILURE)
      << r.error_code;
}

}  // namespace
