// The downloader against the local product server of this build tree.
#include "varlo/varlo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include <curl/curl.h>

#include "base/md5.h"
#include "varlo/file_hash.h"
#include "varlo/index_file.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

using test_support::HostPath;
nlohmann::json Ports() { return test_support::ServerPorts(); }

// `https` picks the scheme, the host form and the port together; the port is looked up in the
// server's list at every call.
std::string Url(const std::string& path, bool https = false) {
  return (https ? "https://localhost:" : "http://127.0.0.1:") +
         std::to_string(Ports()[https ? "https" : "http"].get<int>()) + path;
}

// An unreadable release file gives "missing", which no digest equals, so a comparison with it
// fails instead of two absent files passing as equal.
std::string ReleaseMd5(const std::string& name) {
  return base::Md5HexOfFile(fs::path(HostPath(ZV_SERVER_STATE "/release/" + name))).value_or("missing");
}

// Gives each test one downloader and a folder of its own. What the job says is collected in log_,
// which tests search to learn which way the job went, since a right file alone does not show that.
// The job's thread appends to log_, so read or clear it once the job's future is ready.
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
  // With policy 1 the value is the slice length in bytes: 300000 bytes in slices of 40000 make
  // seven full ones and an eighth of 20000, from 280000 to 299999, on three parallel transfers.
  v_.options.slice_policy = 1;
  v_.options.slice_policy_value = 40000;
  // Starts as a value the job should not report, so a callback that did not run is noticed. The
  // job calls it before its future becomes ready, so it can be read right after get().
  varlo::Result reported = varlo::UNKNOWN_ERROR;
  const auto result = v_.start(Url("/files/engine.7z"), Target("engine.7z"),
                               [&](varlo::Result r) { reported = r; }).get();
  EXPECT_EQ(result, varlo::SUCCESSED) << log_;
  EXPECT_EQ(reported, varlo::SUCCESSED);
  EXPECT_EQ(base::Md5HexOfFile(Target("engine.7z")), ReleaseMd5("engine.7z"));
  // Success leaves neither the temporary file nor the index beside the target.
  EXPECT_FALSE(fs::exists(Target("engine.7z") + ".varlo"));
  EXPECT_FALSE(fs::exists(Target("engine.7z") + ".efdindex"));
  EXPECT_NE(log_.find("File size: 300000.\n"), std::string::npos);
  EXPECT_NE(log_.find("Slice<8>, Range: 280000-299999.\n"), std::string::npos) << log_;
  EXPECT_NE(log_.find("All success!\n"), std::string::npos);
}

TEST_F(VarloLive, Md5WhileDownloadingIsTheFilesDigest) {
  v_.options.thread_num = 3;
  v_.options.slice_policy = 1;
  v_.options.slice_policy_value = 40000;
  v_.options.md5_while_downloading = true;
  // Paced, so the hashing thread meets a file that is still growing.
  ASSERT_EQ(v_.start(Url("/files/engine.7z?rate=400000"), Target("engine.7z")).get(), varlo::SUCCESSED) << log_;
  EXPECT_EQ(v_.md5(), ReleaseMd5("engine.7z"));
  EXPECT_NE(log_.find("MD5 while downloading: "), std::string::npos) << log_;
  // Not asked for: no digest.
  varlo::Varlo plain;
  ASSERT_EQ(plain.start(Url("/files/engine.7z"), Target("again.7z")).get(), varlo::SUCCESSED);
  EXPECT_EQ(plain.md5(), "");
}

TEST_F(VarloLive, VerifiedHttpsWithTheTestCa) {
  // The CA comes from the same list as the ports and is handed to the job, so the certificate can
  // be verified without touching the system's store.
  v_.options.ca_file = HostPath(Ports()["ca"].get<std::string>());
  EXPECT_EQ(v_.start(Url("/files/store.7z", true), Target("store.7z")).get(), varlo::SUCCESSED) << log_;
  EXPECT_EQ(base::Md5HexOfFile(Target("store.7z")), ReleaseMd5("store.7z"));
}

// The job's own check of the whole file against a given hash.
TEST_F(VarloLive, AGivenHashIsCheckedOnTheWholeFile) {
  v_.options.hash_type = varlo::kHashMd5;
  v_.options.hash_value = ReleaseMd5("engine.7z");
  EXPECT_EQ(v_.start(Url("/files/engine.7z"), Target("engine.7z")).get(), varlo::SUCCESSED) << log_;
  EXPECT_EQ(base::Md5HexOfFile(Target("engine.7z")), ReleaseMd5("engine.7z"));
  EXPECT_NE(log_.find("Hash check passed.\n"), std::string::npos) << log_;
  log_.clear();
  v_.options.hash_value = std::string(32, '0');
  EXPECT_EQ(v_.start(Url("/files/engine.7z"), Target("other.7z")).get(), varlo::HASH_VERIFY_NOT_PASS) << log_;
  // A file that fails its check must not appear under the final name, where it would pass for a
  // finished download.
  EXPECT_FALSE(fs::exists(Target("other.7z")));
}

// A stop (or a pause) asked for right after the start, before the job's
// thread runs, is kept: the job ends cancelled every time.
TEST_F(VarloLive, AStopRightAfterTheStartIsNeverLost) {
  int lost = 0;
  // The outcome depends on whether the job's thread or the stop comes first, so one round proves
  // little. Leaving after 3 losses keeps a failing run from waiting 2 s in each of 1000 rounds.
  for (int round = 0; round < 1000 && lost < 3; ++round) {
    auto future = v_.start(Url("/files/engine.7z?rate=100000"), Target("engine.7z"));
    v_.stop();
    // A kept stop ends the job at once; a lost one leaves it downloading (3 s
    // at this rate), so it is ended here and counted.
    if (future.wait_for(std::chrono::seconds(2)) == std::future_status::timeout) {
      ++lost;
      v_.stop();
    }
    // Catches a job that ended by itself with another result. A job that timed out above was
    // stopped a second time, so it normally answers CANCELED here and is not counted twice.
    if (future.get() != varlo::CANCELED) ++lost;
  }
  EXPECT_EQ(lost, 0);
  auto paused = v_.start(Url("/files/engine.7z"), Target("paused.7z"));
  v_.pause();
  // The pause shows in the state at once, whether or not the job's thread has begun.
  EXPECT_EQ(v_.state(), varlo::DownloadState::kPaused);
  // This download has no rate limit, so a lost pause would show as a job finished well within 1.5
  // s.
  EXPECT_EQ(paused.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout) << "the pause holds";
  v_.resume();
  EXPECT_EQ(paused.get(), varlo::SUCCESSED) << log_;
}

TEST_F(VarloLive, EarlyAnswersAndMissingFile) {
  // Three blanks are trimmed to nothing, so the URL is refused before the path is looked at.
  EXPECT_EQ(v_.start("   ", Target("x")).get(), varlo::INVALID_URL);
  EXPECT_EQ(v_.start(Url("/files/engine.7z"), Target("bad?name")).get(), varlo::INVALID_TARGET_FILE_PATH);
  // Joining an empty name leaves a trailing separator, so the file name part is empty.
  EXPECT_EQ(v_.start(Url("/files/engine.7z"), (dir_ / "").string()).get(), varlo::INVALID_TARGET_FILE_PATH);
  // URL and path both pass the checks in start(); it is the server's 404 that ends this job,
  // before any slice.
  EXPECT_EQ(v_.start(Url("/files/nothing.7z"), Target("nothing.7z")).get(), varlo::FETCH_FILE_INFO_FAILED);
  EXPECT_NE(log_.find("HTTP response code error, code: 404.\n"), std::string::npos);
  EXPECT_NE(log_.find("Fetch file size failed.\n"), std::string::npos);
}

TEST_F(VarloLive, StopEndsWithCanceledAndKeepsTheIndex) {
  v_.options.slice_policy = 1;
  v_.options.slice_policy_value = 100000;
  // Paced by the server: about 3 s for the whole file.
  auto future = v_.start(Url("/files/engine.7z?rate=100000"), Target("engine.7z"));
  // The refusal comes back before start() replaces the URL, path or callbacks, so the first job
  // goes on undisturbed.
  EXPECT_EQ(v_.start(Url("/files/engine.7z"), Target("other.7z")).get(), varlo::ALREADY_DOWNLOADING);
  EXPECT_EQ(v_.state(), varlo::DownloadState::kRunning);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  v_.stop();
  EXPECT_EQ(future.get(), varlo::CANCELED) << log_;
  // The index has to outlive a cancelled job, because the next start resumes from it. The final
  // name stays free until the file is complete.
  EXPECT_TRUE(fs::exists(Target("engine.7z") + ".efdindex"));
  EXPECT_FALSE(fs::exists(Target("engine.7z")));
  // The next job for the same URL resumes and completes the file; its digest
  // takes in the bytes the first job left on disk.
  log_.clear();
  v_.options.md5_while_downloading = true;
  EXPECT_EQ(v_.start(Url("/files/engine.7z?rate=100000"), Target("engine.7z")).get(), varlo::SUCCESSED) << log_;
  // A fresh download would give the same digest, so this line is what proves that the saved slices
  // were used.
  EXPECT_NE(log_.find("Load exist slice success.\n"), std::string::npos) << log_;
  EXPECT_EQ(base::Md5HexOfFile(Target("engine.7z")), ReleaseMd5("engine.7z"));
  EXPECT_EQ(v_.md5(), ReleaseMd5("engine.7z"));
}

// Posts a JSON command to the test server, which sets faults, clears them or switches the release
// it serves. The string returned is empty whatever the server answers.
std::string Control(const std::string& path, const std::string& body) {
  CURL* c = curl_easy_init();
  const std::string url = Url(path);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // libcurl keeps the pointer to the body without copying it, so `body` has to live until the
  // transfer is done; it does, being the caller's.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  // Without a write callback libcurl would print the answer to stdout. The plus turns the lambda
  // into a plain function pointer, which a variadic call needs.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  curl_easy_perform(c);
  curl_easy_cleanup(c);
  return {};
}

TEST_F(VarloLive, DroppedAndResetConnectionsAreRetried) {
  Control("/__control/reset", "{}");
  // The fault cuts the connection after 5000 bytes. A count of 1 uses it up on one transfer, so
  // the retry of slice 1 gets through.
  Control("/__control/fault", R"({"path":"/files/engine.7z","mode":"drop:5000","count":1})");
  v_.options.slice_policy = 1;
  v_.options.slice_policy_value = 100000;
  EXPECT_EQ(v_.start(Url("/files/engine.7z"), Target("engine.7z")).get(), varlo::SUCCESSED) << log_;
  EXPECT_NE(log_.find("Re-download slice<1>.\n"), std::string::npos) << log_;
  EXPECT_EQ(base::Md5HexOfFile(Target("engine.7z")), ReleaseMd5("engine.7z"));

  // Two resets in a row still have to fit into the retries the job allows for one slice.
  Control("/__control/fault", R"({"path":"/files/store.7z","mode":"reset:1000","count":2})");
  log_.clear();
  EXPECT_EQ(v_.start(Url("/files/store.7z"), Target("store.7z")).get(), varlo::SUCCESSED) << log_;
  EXPECT_EQ(base::Md5HexOfFile(Target("store.7z")), ReleaseMd5("store.7z"));
}

// The Range headers of the GETs the server received for `path`, in order.
std::vector<std::string> RangesAsked(const std::string& path) {
  CURL* c = curl_easy_init();
  const std::string url = Url("/__control/requests");
  std::string body;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  // Returning any number other than s * n would make libcurl abort the transfer as a write error.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(d, s * n);
    return s * n;
  });
  curl_easy_perform(c);
  curl_easy_cleanup(c);
  std::vector<std::string> ranges;
  for (const auto& entry : nlohmann::json::parse(body)) {
    if (entry.value("method", "") != "GET" || entry.value("path", "") != path) continue;
    // A GET without a Range header is listed as "-", so it still takes its place in the order and
    // in the count.
    std::string range = "-";
    for (const auto& header : entry["headers"]) {
      if (header[0].get<std::string>() == "Range") range = header[1].get<std::string>();
    }
    ranges.push_back(range);
  }
  return ranges;
}

// A connection cut part-way (closed, or reset) costs only what was in
// flight when the slice keeps what it received (slice_save_policy 2, the
// installer's): the slice is asked again from where it stopped. By default
// it starts over.
TEST_F(VarloLive, ACutSliceIsAskedAgainFromWhereItStopped) {
  const struct {
    std::int32_t policy;
    const char* fault;
    std::string second_range;
  } cases[] = {
      {0, "drop:100000", "bytes=0-299999"},
      {2, "drop:100000", "bytes=100000-299999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.policy) + " " + c.fault);
    // Starts the case from an empty request log; otherwise the GETs of earlier cases and tests
    // would be counted below as well.
    Control("/__control/reset", "{}");
    Control("/__control/fault", std::string(R"({"path":"/files/engine.7z","mode":")") + c.fault + R"(","count":1})");
    // Clears away the previous case's result, so the digest below is that of a newly downloaded
    // file.
    fs::remove(Target("engine.7z"));
    v_.options.slice_save_policy = c.policy;
    // Hashing runs alongside the cut: whether the slice starts over or carries on, each byte must
    // enter the digest once.
    v_.options.md5_while_downloading = true;
    log_.clear();
    EXPECT_EQ(v_.start(Url("/files/engine.7z"), Target("engine.7z")).get(), varlo::SUCCESSED) << log_;
    EXPECT_EQ(base::Md5HexOfFile(Target("engine.7z")), ReleaseMd5("engine.7z"));
    EXPECT_EQ(v_.md5(), ReleaseMd5("engine.7z"));
    const auto ranges = RangesAsked("/files/engine.7z");
    // One GET for the cut attempt and one for its retry. Only then is ranges[1] the retry.
    ASSERT_EQ(ranges.size(), 2u) << testing::PrintToString(ranges);
    EXPECT_EQ(ranges[1], c.second_range);
  }
  // Reset with RST: whatever arrived before is kept, and the file is whole.
  Control("/__control/reset", "{}");
  Control("/__control/fault", R"({"path":"/files/engine.7z","mode":"reset:150000","count":1})");
  fs::remove(Target("engine.7z"));
  v_.options.slice_save_policy = 2;
  EXPECT_EQ(v_.start(Url("/files/engine.7z"), Target("engine.7z")).get(), varlo::SUCCESSED) << log_;
  EXPECT_EQ(base::Md5HexOfFile(Target("engine.7z")), ReleaseMd5("engine.7z"));
  Control("/__control/reset", "{}");
}

TEST_F(VarloLive, ServerThatIgnoresRangeStillYieldsTheFile) {
  Control("/__control/reset", "{}");
  // Slices of 50000 would make six requests, and each answer would be the whole file from byte 0,
  // which is wrong at any slice offset but the first. A count of 1000 keeps the fault in force for
  // the whole job, so the job has to drop slicing to finish.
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
  // A count of 100 outlasts the retries, so the job has to give up instead of getting lucky on a
  // late attempt.
  Control("/__control/fault", R"({"path":"/files/store.7z","mode":"reset:1000","count":100})");
  EXPECT_EQ(v_.start(Url("/files/store.7z"), Target("store.7z")).get(), varlo::SLICE_DOWNLOAD_FAILED) << log_;
  // Index and temporary file must both survive the failure: the index says what is done, the other
  // holds the bytes, and a later job needs the two together to resume.
  EXPECT_TRUE(fs::exists(Target("store.7z") + ".efdindex"));
  EXPECT_TRUE(fs::exists(Target("store.7z") + ".varlo"));
  EXPECT_FALSE(fs::exists(Target("store.7z")));
  Control("/__control/reset", "{}");
}

// A 503 with a large text body to the first slice, answered while the
// second slice has already finished: not a byte of the page reaches the file.
TEST_F(VarloLive, ErrorPageBodyIsNeverWritten) {
  Control("/__control/reset", "{}");
  // The page is longer than a slice on purpose. Written from offset 0, its 250000 bytes would
  // cover slice 1, the finished slice 2 (100000-199999) and half of slice 3.
  Control("/__control/fault", R"({"path":"/files/engine.7z","mode":"errorbody:250000","count":1})");
  v_.options.thread_num = 2;
  v_.options.slice_policy = 1;
  v_.options.slice_policy_value = 100000;
  EXPECT_EQ(v_.start(Url("/files/engine.7z"), Target("engine.7z")).get(), varlo::SUCCESSED) << log_;
  EXPECT_NE(log_.find("Slice<1> answer refused (unexpected status): HTTP 503"), std::string::npos) << log_;
  EXPECT_EQ(base::Md5HexOfFile(Target("engine.7z")), ReleaseMd5("engine.7z"));
  Control("/__control/reset", "{}");
}

// A 206 for another range of the same length than the one asked for.
TEST_F(VarloLive, AnswerForAnotherRangeIsRefused) {
  Control("/__control/reset", "{}");
  Control("/__control/fault", R"({"path":"/files/engine.7z","mode":"wrongrange","count":1})");
  v_.options.slice_policy = 1;
  v_.options.slice_policy_value = 100000;
  EXPECT_EQ(v_.start(Url("/files/engine.7z"), Target("engine.7z")).get(), varlo::SUCCESSED) << log_;
  // Asked for 0-99999, the server answers 1-100000. Both are 100000 bytes long, so a length check
  // would accept it and shift the data by one byte; the start in Content-Range gives it away.
  EXPECT_NE(log_.find("Slice<1> answer refused (another range): HTTP 206, Content-Range: bytes 1-100000/300000.\n"),
            std::string::npos)
      << log_;
  EXPECT_EQ(base::Md5HexOfFile(Target("engine.7z")), ReleaseMd5("engine.7z"));
  Control("/__control/reset", "{}");
}

// A server that accepts the request and then says nothing (for 20 s) loses
// the attempt after stall_timeout; the retry gets the file.
TEST_F(VarloLive, SilentServerEndsTheAttempt) {
  Control("/__control/reset", "{}");
  Control("/__control/fault", R"({"path":"/files/store.7z","mode":"silent","count":1})");
  // Well below the server's 20 s of silence, so it is the timeout that ends the attempt and not
  // the server.
  v_.options.stall_timeout = 2;
  EXPECT_EQ(v_.start(Url("/files/store.7z"), Target("store.7z")).get(), varlo::SUCCESSED) << log_;
  EXPECT_NE(log_.find("Slice<1> download failed 28(Timeout was reached).\n"), std::string::npos) << log_;
  EXPECT_EQ(base::Md5HexOfFile(Target("store.7z")), ReleaseMd5("store.7z"));
  Control("/__control/reset", "{}");
}

TEST_F(VarloLive, HttpsIsNeverRedirectedToPlainHttp) {
  Control("/__control/reset", "{}");
  // With a count of 10 a second try would be redirected as well, so the job cannot succeed by
  // repeating the request.
  Control("/__control/fault", R"({"path":"/files/store.7z","mode":"redirecthttp","count":10})");
  v_.options.ca_file = HostPath(Ports()["ca"].get<std::string>());
  EXPECT_EQ(v_.start(Url("/files/store.7z", true), Target("store.7z")).get(), varlo::FETCH_FILE_INFO_FAILED) << log_;
  // This is libcurl's own refusal to follow the redirect to a protocol that is not allowed, so
  // nothing is fetched over plain HTTP.
  EXPECT_NE(log_.find("CURLcode: 1(Unsupported protocol)"), std::string::npos) << log_;
  EXPECT_FALSE(fs::exists(Target("store.7z")));
  // Plain HTTP may still be redirected (here: to itself).
  Control("/__control/reset", "{}");
}

// libcurl refuses a URL over 8 MB; the refusal is written, not ignored.
TEST_F(VarloLive, RefusedOptionIsWritten) {
  // 8 * 1024 * 1024 is 8388608 characters, above libcurl's limit of 8000000 for a string option.
  // The option call itself fails, so port 1 has no part in the result.
  const std::string huge = "http://127.0.0.1:1/" + std::string(8 * 1024 * 1024, 'a');
  // The log is cut to 2000 characters because it may contain the huge URL.
  EXPECT_EQ(v_.start(huge, Target("x")).get(), varlo::FETCH_FILE_INFO_FAILED) << log_.substr(0, 2000);
  EXPECT_NE(log_.find("curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) failed, return: 43.\n"), std::string::npos)
      << log_.substr(0, 2000);
}

// The server's file changes under a running job, and under a stopped one
// before it resumes: either way the job ends with the new file whole.
class VarloChangingFile : public VarloLive {
 protected:
  // The base comes first, since it makes the folder and the log. The server is pointed at the new
  // release directory only after release.json and file.bin are in it.
  void SetUp() override {
    VarloLive::SetUp();
    Control("/__control/reset", "{}");
    fs::create_directories(HostPath(kDir));
    std::ofstream(HostPath(kDir) + "/release.json") << R"({"version":"1.0.0.0","components":[]})";
    Write('a');
    Control("/__control/release", std::string(R"({"dir":")") + kDir + "\"}");
    v_.options.slice_policy = 1;
    v_.options.slice_policy_value = 100000;
  }
  // The server gets its own release back before the directory it was serving is deleted, so later
  // tests find their files again.
  void TearDown() override {
    Control("/__control/release", R"({"dir":null})");
    fs::remove_all(HostPath(kDir));
    VarloLive::TearDown();
  }
  // `size` bytes that differ with `seed`.
  std::string Write(char seed, std::size_t size = 300000) {
    std::string bytes(size, '\0');
    // Two seeds differ at every position, so a file mixed from two versions matches neither
    // digest. i * 7 alone repeats every 256 bytes; i / 1000 shifts the pattern along the file, so
    // misplaced blocks show as well.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 1000);
    std::ofstream(HostPath(kDir) + "/file.bin", std::ios::binary | std::ios::trunc) << bytes;
    // The stream above is a temporary and is closed by now, so the hash covers all the bytes.
    return base::Md5HexOfFile(fs::path(HostPath(kDir) + "/file.bin")).value_or("missing");
  }
  static constexpr const char* kDir = ZV_SERVER_STATE "/changing-release";
};

TEST_F(VarloChangingFile, DuringTheJob) {
  auto future = v_.start(Url("/files/file.bin?rate=150000"), Target("file.bin"));
  // 300000 bytes at 150000 per second take about 2 s, so after 300 ms the job is part-way through
  // the old file.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string changed = Write('b');
  EXPECT_EQ(future.get(), varlo::SUCCESSED) << log_;
  EXPECT_NE(log_.find("File has changed on the server, starting over.\n"), std::string::npos) << log_;
  EXPECT_EQ(base::Md5HexOfFile(Target("file.bin")), changed);
}

// A server that gives no validator: the new file shows only in the complete
// length of its ranges, which no longer matches the size first described.
// The job starts over instead of stitching pieces of two files together.
TEST_F(VarloChangingFile, ToAnotherLengthWithoutValidators) {
  auto future = v_.start(Url("/files/file.bin?rate=150000&novalidator=1"), Target("file.bin"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string changed = Write('d', 310000);
  EXPECT_EQ(future.get(), varlo::SUCCESSED) << log_;
  EXPECT_NE(log_.find("File has changed on the server, starting over.\n"), std::string::npos) << log_;
  // The slices planned for the old file end at byte 299999; without a new start the last 10000
  // bytes would be left out.
  EXPECT_EQ(fs::file_size(Target("file.bin")), 310000u);
  EXPECT_EQ(base::Md5HexOfFile(Target("file.bin")), changed);
}

TEST_F(VarloChangingFile, BetweenStopAndResume) {
  auto stopped = v_.start(Url("/files/file.bin?rate=150000"), Target("file.bin"));
  // 0.9 s at 150000 bytes per second is about 135000 bytes, more than one slice of 100000, so the
  // index has progress to record.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  v_.stop();
  ASSERT_EQ(stopped.get(), varlo::CANCELED) << log_;
  ASSERT_TRUE(fs::exists(Target("file.bin") + ".efdindex"));
  // The new content has the same 300000 bytes, so the size cannot reveal the change.
  const std::string changed = Write('c');
  log_.clear();
  EXPECT_EQ(v_.start(Url("/files/file.bin?rate=150000"), Target("file.bin")).get(), varlo::SUCCESSED) << log_;
  // Another message than in a running job: here the change is found while the saved index is being
  // judged, before slices are resumed.
  EXPECT_NE(log_.find("File has changed on the server, tmp file expired: "), std::string::npos) << log_;
  EXPECT_EQ(base::Md5HexOfFile(Target("file.bin")), changed);
}

TEST_F(VarloLive, EmptyFileNeedsNoSlice) {
  // The folder "sub" does not exist yet, so the job has to create it even though there are no
  // bytes to write.
  EXPECT_EQ(v_.start(Url("/files/empty.bin"), Target("sub/empty.bin")).get(), varlo::SUCCESSED) << log_;
  ASSERT_TRUE(fs::exists(Target("sub/empty.bin")));
  EXPECT_EQ(fs::file_size(Target("sub/empty.bin")), 0u);
  // Slice lines in the log contain "Range", so its absence shows that no slice was planned.
  EXPECT_EQ(log_.find("Range"), std::string::npos) << log_;
}

TEST_F(VarloLive, UnknownLengthIsNotClear) {
  // Without a length the job cannot tell a complete file from one cut short, so it reports neither
  // success nor failure.
  EXPECT_EQ(v_.start(Url("/files/store.7z?nolength"), Target("store.7z")).get(), varlo::NOT_CLEARLY_RESULT) << log_;
  EXPECT_NE(log_.find("File size: -1.\n"), std::string::npos);
  // The bytes received stay in the temporary file and are not moved onto the target, which leaves
  // the decision to the caller.
  EXPECT_EQ(base::Md5HexOfFile(Target("store.7z") + ".varlo"), ReleaseMd5("store.7z"));
  EXPECT_FALSE(fs::exists(Target("store.7z")));
}

}  // namespace

// A stopped job leaves an index and a temporary file; each case spoils one of
// them the way the world does, and the next job must start afresh in the same
// temporary file and still produce the right file.
TEST_F(VarloLive, UnusableLeftoversLeadToAFreshDownload) {
  v_.options.slice_policy = 1;
  v_.options.slice_policy_value = 100000;
  const std::string url = Url("/files/engine.7z?rate=150000");
  auto stopped = v_.start(url, Target("engine.7z"));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  v_.stop();
  ASSERT_EQ(stopped.get(), varlo::CANCELED) << log_;
  const std::string index = Target("engine.7z") + ".efdindex";
  const std::string tmp = Target("engine.7z") + ".varlo";
  // Copies are kept in memory because each job below uses up or rewrites both files.
  const std::string saved_index = test_support::ReadFile(index);
  const std::string saved_tmp = test_support::ReadFile(tmp);
  const varlo::DecodedIndex decoded = varlo::DecodeIndex(saved_index);
  ASSERT_EQ(decoded.result, varlo::SUCCESSED);
  // Sums the bytes the index records as saved. With none there would be nothing to resume, and a
  // fresh start would prove nothing about spoiled leftovers.
  std::int64_t kept = 0;
  for (const auto& s : decoded.record.slices) kept += s.capacity;
  ASSERT_GT(kept, 0) << "the stop came before any data was saved";

  auto write = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  // Changes one thing in a copy of the decoded record and encodes it again, so the index stays
  // readable and differs just there. The corrupt case goes round this and cuts the encoded bytes
  // in half.
  auto with_record = [&](auto change) {
    varlo::IndexRecord r = decoded.record;
    change(r);
    write(index, varlo::EncodeIndex(r));
  };
  struct Case {
    const char* name;
    std::function<void()> spoil;
    int expire_seconds;
    const char* says;  // a line the job writes about it, if any
  };
  // In the expiry case the index is dated back 3600 s against a limit of 60 s; the others pass -1.
  // The truncated file keeps 1000 of the 300000 bytes it was created with.
  const Case cases[] = {
      {"file size changed", [&] { with_record([](varlo::IndexRecord& r) { r.file_size += 1; }); }, -1,
       "File size has changed, tmp file expired: 300001 -> 300000.\n"},
      {"temporary file deleted", [&] { fs::remove(tmp); }, -1, nullptr},
      {"temporary file truncated", [&] { fs::resize_file(tmp, 1000); }, -1, nullptr},
      {"index expired", [&] { with_record([](varlo::IndexRecord& r) { r.update_time -= 3600; }); }, 60, nullptr},
      {"index corrupt", [&] { write(index, saved_index.substr(0, saved_index.size() / 2)); }, -1, nullptr},
      {"index for another URL", [&] { with_record([](varlo::IndexRecord& r) { r.url += "&x"; }); }, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are put back before one is spoiled, because the previous round's success removed
    // them.
    write(index, saved_index);
    write(tmp, saved_tmp);
    c.spoil();
    log_.clear();
    // Set in every round, so the 60 s of the expiry case does not carry over to the cases after
    // it.
    v_.options.tmp_file_expire_seconds = c.expire_seconds;
    EXPECT_EQ(v_.start(Url("/files/engine.7z"), Target("engine.7z")).get(), varlo::SUCCESSED) << log_;
    EXPECT_EQ(log_.find("Load exist slice success.\n"), std::string::npos) << log_;
    if (c.says) {
      EXPECT_NE(log_.find(c.says), std::string::npos) << log_;
    }
    EXPECT_EQ(base::Md5HexOfFile(Target("engine.7z")), ReleaseMd5("engine.7z"));
    EXPECT_FALSE(fs::exists(index));
    // Frees the final name, so the next case cannot pass on this one's file.
    fs::remove(Target("engine.7z"));
  }
}

TEST_F(VarloLive, StopDuringTheInformationRequestCancelsAtOnce) {
  auto future = v_.start(Url("/files/engine.7z?delay=5"), Target("engine.7z"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto stopped_at = std::chrono::steady_clock::now();
  v_.stop();
  // The server holds its answer back for 5 s, so a job that ends within 3 s was cut short and did
  // not just wait for the answer.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(3)), std::future_status::ready) << "the request was not cut short";
  EXPECT_EQ(future.get(), varlo::CANCELED) << log_;
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(3));
  // The size is logged once the information has arrived, so its absence confirms that the request
  // was given up.
  EXPECT_EQ(log_.find("File size:"), std::string::npos) << log_;
  EXPECT_FALSE(fs::exists(Target("engine.7z")));
}
