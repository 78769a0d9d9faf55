// The request helpers against the local product server (tools/product_server.py),
// started by the ctest fixture product_server_start of this build tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/md5.h"
#include "config/global_config.h"
#include "net/curl_http.h"
#include "net/request_signing.h"
#include "services/client_update_request.h"
#include "support/test_support.h"

namespace {

using test_support::HostPath;
nlohmann::json Ports() { return test_support::ServerPorts(); }

// Ports are asked for on each call, so no port number is fixed in the tests.
std::string HttpUrl(const std::string& path) { return "http://127.0.0.1:" + std::to_string(Ports()["http"].get<int>()) + path; }
// The host is a name here because peer verification compares it with the certificate; it has to
// match the one the test server presents.
std::string HttpsUrl(const std::string& path) { return "https://localhost:" + std::to_string(Ports()["https"].get<int>()) + path; }

size_t Append(char* d, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(d, s * n);
  return s * n;
}

// Plain libcurl for the control channel, independent of the code under test.
std::string Control(const std::string& path, const std::string& post = "") {
  // It must not go through the helpers under test: their signing and CA settings are what the
  // tests change, while resets and recorded requests have to work regardless.
  CURL* c = curl_easy_init();
  std::string out;
  const std::string url = HttpUrl(path);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  // Setting the fields turns the request into a POST; with an empty `post` it stays a GET. libcurl
  // does not copy the text, which lives until this function returns.
  if (!post.empty()) curl_easy_setopt(c, CURLOPT_POSTFIELDS, post.c_str());
  curl_easy_perform(c);
  curl_easy_cleanup(c);
  return out;
}

// Each test starts from a reset server and with the test CA trusted, so the counts and positions
// in Received() refer to that test's own requests.
class LiveServer : public testing::Test {
 protected:
  void SetUp() override {
    Control("/__control/reset", "{}");
    net::SetTrustedCaFile(HostPath(Ports()["ca"].get<std::string>()));
  }
  // The CA path is global to the process, so it is cleared for whatever runs next.
  void TearDown() override { net::SetTrustedCaFile({}); }
  nlohmann::json Received() { return nlohmann::json::parse(Control("/__control/requests")); }
};

TEST_F(LiveServer, SignedPostVerifiesOverHttpAndHttps) {
  // The order matters: the checks below expect request 0 to be plain HTTP and request 1 to be TLS.
  for (const std::string& url : {HttpUrl("/v3/zntv_client_update"), HttpsUrl("/v3/zntv_client_update")}) {
    const net::HttpResponse r = net::CurlPost(url, R"({"scene":2})");
    EXPECT_EQ(r.http_code, 200) << url << " error " << r.error_code;
    EXPECT_EQ(r.error_code, 0) << url;
    EXPECT_EQ(nlohmann::json::parse(r.body)["code"], 0) << r.body;
    // rfind with position 0 matches only at the start, so this tests that the header block begins
    // with the status line.
    EXPECT_EQ(r.header.rfind("HTTP/1.", 0), 0u) << r.header;
  }
  const auto got = Received();
  // Two posts, two records: the control requests do not appear in the list.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0]["tls"].get<bool>());
  EXPECT_TRUE(got[1]["tls"].get<bool>());
  for (const auto& request : got) {
    EXPECT_EQ(request["verdict"], "signature ok");
    std::vector<std::string> signed_names;
    for (const auto& h : request["headers"]) {
      const std::string name = h[0];
      // libcurl adds headers of its own, such as Host and Accept; only the signed ones are
      // compared, in the order they arrived.
      if (name == "Content-Type" || name.rfind("Zor-Access-", 0) == 0) signed_names.push_back(name);
    }
    EXPECT_EQ(signed_names, (std::vector<std::string>{"Content-Type", "Zor-Access-Businessid", "Zor-Access-Guid",
                                                      "Zor-Access-Nonce", "Zor-Access-Requestid",
                                                      "Zor-Access-Signature", "Zor-Access-Timestamp"}));
  }
}

// Our Wine helpers always export WINEPREFIX, and Wine hands the Unix
// environment to Windows programs.
bool RunningUnderWine() {
#ifdef _WIN32
  return std::getenv("WINEPREFIX") != nullptr;
#else
  return false;
#endif
}

TEST_F(LiveServer, UntrustedCertificateIsRefused) {
  // Without a CA file libcurl leaves validation to Schannel, which checks the
  // chain on Windows; Wine's Schannel does not validate server certificates at
  // all, so there the refusal cannot be observed.
  if (RunningUnderWine()) GTEST_SKIP() << "Wine's Schannel does not validate server certificates";
  net::SetTrustedCaFile({});  // the system roots do not know the test CA
  const net::HttpResponse r = net::CurlPost(HttpsUrl("/v3/zntv_client_update"), "{}");
  EXPECT_NE(r.error_code, 0);
  // The handshake fails before any HTTP is exchanged, so there is no status and the server records
  // no request.
  EXPECT_EQ(r.http_code, 0);
  EXPECT_TRUE(Received().empty());
}

TEST_F(LiveServer, WrongKeyAndUnknownPathFail) {
  const std::string key = net::SigningKey();
  net::SetSigningKey("ffffffffffffffffffffffffffffffff");
  const net::HttpResponse bad = net::CurlPost(HttpUrl("/v3/zntv_client_update"), "{}");
  // The key is global to the process; it is put back at once so that the following post is signed
  // with the server's key again.
  net::SetSigningKey(key);
  EXPECT_EQ(bad.http_code, 401);
  EXPECT_TRUE(bad.Failed());
  EXPECT_EQ(Received()[0]["verdict"], "bad signature");

  const net::HttpResponse missing = net::CurlPost(HttpUrl("/v3/nothing_here"), "{}");
  EXPECT_EQ(missing.http_code, 404);
  // A 404 is a completed transfer, so the transport error stays 0 and only the status marks the
  // failure.
  EXPECT_EQ(missing.error_code, 0);
  EXPECT_EQ(missing.body, "{\"code\":404}");
  EXPECT_NE(missing.header.find("404"), std::string::npos);
}

TEST_F(LiveServer, DownloadWritesTheFile) {
  const auto dir = std::filesystem::temp_directory_path();
  const net::HttpResponse r = net::CurlDownload(HttpsUrl("/files/engine.7z"), dir / "zv_engine.7z");
  EXPECT_EQ(r.http_code, 200);
  EXPECT_EQ(r.error_code, 0);
  EXPECT_EQ(std::filesystem::file_size(dir / "zv_engine.7z"), 300000u);
  std::filesystem::remove(dir / "zv_engine.7z");

  // Clears the record of the download above, so the empty list checked below can only be due to
  // the second call.
  Control("/__control/reset", "{}");
  // The directory does not exist, so opening the file fails and CurlDownload returns before it
  // creates a handle.
  const net::HttpResponse nowhere = net::CurlDownload(HttpUrl("/files/engine.7z"), dir / "zv_no_such_dir" / "x.7z");
  EXPECT_EQ(nowhere.http_code, 0);
  EXPECT_NE(nowhere.error_code, 0);  // errno
  EXPECT_TRUE(Received().empty());   // nothing was requested
}

TEST_F(LiveServer, UploadSendsTheFileAsMultipart) {
  const auto file = std::filesystem::temp_directory_path() / "zv_upload.bin";
  // The temporary stream is closed at the end of this statement, so all 5000 bytes are on disk
  // before the upload reads them.
  std::ofstream(file, std::ios::binary) << std::string(5000, 'z');
  const net::HttpResponse r = net::CurlUploadFile(HttpsUrl("/upload/callback_log?remote_path=a/b.7z"), file);
  std::filesystem::remove(file);
  EXPECT_EQ(r.http_code, 200);
  EXPECT_EQ(r.error_code, 0);
  EXPECT_TRUE(r.body.empty());  // uploads do not collect the answer
  const auto got = Received();
  ASSERT_EQ(got.size(), 1u);
  const std::string body = got[0]["body"];
  // The header-like names must show up inside the multipart body, which proves they were sent as
  // form parts.
  EXPECT_NE(body.find("name=\"cache-control:\""), std::string::npos);
  EXPECT_NE(body.find("name=\"content-type:\""), std::string::npos);
  EXPECT_NE(body.find("name=\"file\"; filename=\"data\""), std::string::npos);
  // The 5000 bytes must appear in one unbroken run.
  EXPECT_NE(body.find(std::string(5000, 'z')), std::string::npos);
}

// A service that accepts and never answers costs a request its overall
// limit, not the caller's life; one that answers slowly is still heard.
TEST_F(LiveServer, AServiceThatNeverAnswersEndsTheRequest) {
  Control("/__control/fault", R"({"path":"/v3/zntv_get_downloader_policy","mode":"slow:60","count":1})");
  const net::HttpResponse silent = net::CurlPost(HttpsUrl("/v3/zntv_get_downloader_policy"), R"({"scene":2})");
  EXPECT_EQ(silent.error_code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(silent.http_code, 0);
  Control("/__control/fault", R"({"path":"/v3/zntv_get_downloader_policy","mode":"slow:3","count":1})");
  const net::HttpResponse slow = net::CurlPost(HttpsUrl("/v3/zntv_get_downloader_policy"), R"({"scene":2})");
  EXPECT_EQ(slow.error_code, 0);
  EXPECT_EQ(slow.http_code, 200);
}

TEST_F(LiveServer, UpdateInformationWithRetries) {
  // The server answers the next two requests for this path with nothing, so the third is the first
  // that can succeed.
  Control("/__control/fault", R"({"path":"/v3/zntv_client_update","mode":"empty","count":2})");
  config::GlobalConfig c;
  int waits = 0;
  // The second function fails with error 1 each time, so a good result can only come from
  // CurlPost. The last one counts the waits instead of sleeping, which keeps the test fast.
  const services::UpdateRequestTransport transport{
      net::CurlPost, [](const std::string&, const std::string&) { return net::HttpResponse{"", "", 0, 1}; },
      [&](std::chrono::milliseconds) { ++waits; }};
  const auto result = services::RequestClientUpdateInfo(c, HttpsUrl("/v3/zntv_client_update"),
                                                        nlohmann::json::object(), transport);
  // An assertion, because the lines below dereference the information.
  ASSERT_TRUE(result);
  const auto& info = result.info;
  EXPECT_EQ(waits, 2);  // two empty answers, retried
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(info->version, "5.3.0.0");
  EXPECT_EQ(info->exp_id, "exp-local");
  ASSERT_EQ(info->components.size(), 2u);
  EXPECT_EQ(info->components[1].name, "store");
  EXPECT_EQ(info->components[1].size, 70000u);
  // Two empty answers plus the good one; the faulted requests are recorded as well.
  EXPECT_EQ(Received().size(), 3u);
}

}  // namespace
