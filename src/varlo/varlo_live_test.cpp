// The downloader against the local product server of this build tree.
#include "varlo/varlo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include <curl/curl.h>

#include "base/md5.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

using test_support::HostPath;
nlohmann::json Ports() { return test_support::ServerPorts(); }

std::string Url(const std::string& path, bool https = false) {
  return (https ? "https://localhost:" : "http://127.0.0.1:") +
         std::to_string(Ports()[https ? "https" : "http"].get<int>()) + path;
}

std::string ReleaseMd5(const std::string& name) {
  return base::Md5HexOfFile(fs::path(HostPath(ZV_SERVER_STATE "/release/" + name))).value_or("missing");
}

class VarloLive : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::FreshTestDir("zv_varlo_");
    v_.verbose = [this](const std::string& m) { log_ += m; };
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Target(const std::string& name) const { return (dir_ / name).string(); }

  varlo::Varlo v_;
  fs::path dir_;
  std::string log_;
};

TEST_F(VarloLive, ParallelSlicesProduceTheFile) {
  v_.options.thread_num = 3;
  v_.options.slice_policy = 1;
  v_.options.slice_policy_value = 40000;
  varlo::Result reported = varlo::UNKNOWN_ERROR;
  const auto result = v_.start(Url("/files/engine.7z"), Target("engine.7z"),
                               [&](varlo::Result r) { reported = r; }).get();
  EXPECT_EQ(result, varlo::SUCCESSED) << log_;
  EXPECT_EQ(reported, varlo::SUCCESSED);
  EXPECT_EQ(base::Md5HexOfFile(Target("engine.7z")), ReleaseMd5("engine.7z"));
  EXPECT_FALSE(fs::exists(Target("engine.7z") + ".varlo"));
  EXPECT_FALSE(fs::exists(Target("engine.7z") + ".efdindex"));
  EXPECT_NE(log_.find("File size: 300000.\n"), std::string::npos);
  EXPECT_NE(log_.find("Slice<8>, Range: 280000-299999.\n"), std::string::npos) << log_;
  EXPECT_NE(log_.find("All success!\n"), std::string::npos);
}

TEST_F(VarloLive, VerifiedHttpsWithTheTestCa) {
  v_.options.ca_file = HostPath(Ports()["ca"].get<std::string>());
  EXPECT_EQ(v_.start(Url("/files/store.7z", true), Target("store.7z")).get(), varlo::SUCCESSED) << log_;
  EXPECT_EQ(base::Md5HexOfFile(Target("store.7z")), ReleaseMd5("store.7z"));
}

TEST_F(VarloLive, EarlyAnswersAndMissingFile) {
  EXPECT_EQ(v_.start("   ", Target("x")).get(), varlo::INVALID_URL);
  EXPECT_EQ(v_.start(Url("/files/engine.7z"), Target("bad?name")).get(), varlo::INVALID_TARGET_FILE_PATH);
  EXPECT_EQ(v_.start(Url("/files/engine.7z"), (dir_ / "").string()).get(), varlo::INVALID_TARGET_FILE_PATH);
  EXPECT_EQ(v_.start(Url("/files/nothing.7z"), Target("nothing.7z")).get(), varlo::FETCH_FILE_INFO_FAILED);
  EXPECT_NE(log_.find("HTTP response code error, code: 404.\n"), std::string::npos);
  EXPECT_NE(log_.find("Fetch file size failed.\n"), std::string::npos);
}

TEST_F(VarloLive, StopEndsWithCanceledAndKeepsTheIndex) {
  v_.options.slice_policy = 1;
  v_.options.slice_policy_value = 100000;
  // Paced by the server: about 3 s for the whole file.
  auto future = v_.start(Url("/files/engine.7z?rate=100000"), Target("engine.7z"));
  EXPECT_EQ(v_.start(Url("/files/engine.7z"), Target("other.7z")).get(), varlo::ALREADY_DOWNLOADING);
  EXPECT_EQ(v_.state(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  v_.stop();
  EXPECT_EQ(future.get(), varlo::CANCELED) << log_;
  EXPECT_TRUE(fs::exists(Target("engine.7z") + ".efdindex"));
  EXPECT_FALSE(fs::exists(Target("engine.7z")));
  // The next job for the same URL resumes and completes the file.
  log_.clear();
  EXPECT_EQ(v_.start(Url("/files/engine.7z?rate=100000"), Target("engine.7z")).get(), varlo::SUCCESSED) << log_;
  EXPECT_NE(log_.find("Load exist slice success.\n"), std::string::npos) << log_;
  EXPECT_EQ(base::Md5HexOfFile(Target("engine.7z")), ReleaseMd5("engine.7z"));
}

std::string Control(const std::string& path, const std::string& body) {
  CURL* c = curl_easy_init();
  const std::string url = Url(path);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  curl_easy_perform(c);
  curl_easy_cleanup(c);
  return {};
}

TEST_F(VarloLive, DroppedAndResetConnectionsAreRetried) {
  Control("/__control/reset", "{}");
  Control("/__control/fault", R"({"path":"/files/engine.7z","mode":"drop:5000","count":1})");
  v_.options.slice_policy = 1;
  v_.options.slice_policy_value = 100000;
  EXPECT_EQ(v_.start(Url("/files/engine.7z"), Target("engine.7z")).get(), varlo::SUCCESSED) << log_;
  EXPECT_NE(log_.find("Re-download slice<1>.\n"), std::string::npos) << log_;
  EXPECT_EQ(base::Md5HexOfFile(Target("engine.7z")), ReleaseMd5("engine.7z"));

  Control("/__control/fault", R"({"path":"/files/store.7z","mode":"reset:1000","count":2})");
  log_.clear();
  EXPECT_EQ(v_.start(Url("/files/store.7z"), Target("store.7z")).get(), varlo::SUCCESSED) << log_;
  EXPECT_EQ(base::Md5HexOfFile(Target("store.7z")), ReleaseMd5("store.7z"));
}

TEST_F(VarloLive, ServerThatIgnoresRangeStillYieldsTheFile) {
  Control("/__control/reset", "{}");
  Control("/__control/fault", R"({"path":"/files/engine.7z","mode":"norange","count":1000})");
  v_.options.thread_num = 3;
  v_.options.slice_policy = 1;
  v_.options.slice_policy_value = 50000;
  EXPECT_EQ(v_.start(Url("/files/engine.7z"), Target("engine.7z")).get(), varlo::SUCCESSED) << log_;
  EXPECT_NE(log_.find("Server ignores Range, downloading in one slice.\n"), std::string::npos) << log_;
  EXPECT_EQ(base::Md5HexOfFile(Target("engine.7z")), ReleaseMd5("engine.7z"));
  Control("/__control/reset", "{}");
}

TEST_F(VarloLive, OutOfRetriesKeepsTheIndex) {
  Control("/__control/reset", "{}");
  Control("/__control/fault", R"({"path":"/files/store.7z","mode":"reset:1000","count":100})");
  EXPECT_EQ(v_.start(Url("/files/store.7z"), Target("store.7z")).get(), varlo::SLICE_DOWNLOAD_FAILED) << log_;
  EXPECT_TRUE(fs::exists(Target("store.7z") + ".efdindex"));
  EXPECT_TRUE(fs::exists(Target("store.7z") + ".varlo"));
  EXPECT_FALSE(fs::exists(Target("store.7z")));
  Control("/__control/reset", "{}");
}

TEST_F(VarloLive, EmptyFileNeedsNoSlice) {
  EXPECT_EQ(v_.start(Url("/files/empty.bin"), Target("sub/empty.bin")).get(), varlo::SUCCESSED) << log_;
  ASSERT_TRUE(fs::exists(Target("sub/empty.bin")));
  EXPECT_EQ(fs::file_size(Target("sub/empty.bin")), 0u);
  EXPECT_EQ(log_.find("Range"), std::string::npos) << log_;
}

TEST_F(VarloLive, UnknownLengthIsNotClear) {
  EXPECT_EQ(v_.start(Url("/files/store.7z?nolength"), Target("store.7z")).get(), varlo::NOT_CLEARLY_RESULT) << log_;
  EXPECT_NE(log_.find("File size: -1.\n"), std::string::npos);
  EXPECT_EQ(base::Md5HexOfFile(Target("store.7z") + ".varlo"), ReleaseMd5("store.7z"));
  EXPECT_FALSE(fs::exists(Target("store.7z")));
}

}  // namespace
