#include "varlo/slice_manager.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/last_error.h"
#include "varlo/file_hash.h"

namespace {

namespace fs = std::filesystem;

using test_support::ReadFile;

// i * 131 alone would repeat every 256 bytes; mixing in i >> 8 makes neighbouring blocks differ,
// so bytes written at a wrong offset show up in a comparison. Byte 0 is 0, for instance, while
// byte 256 is 1.
std::string Content(std::int64_t size) {
  std::string s(static_cast<size_t>(size), '\0');
  for (std::int64_t i = 0; i < size; ++i) s[static_cast<size_t>(i)] = static_cast<char>((i * 131) ^ (i >> 8));
  return s;
}

class SliceManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::FreshTestDir("zv_slices_");
    target_ = (dir_ / "engine.7z").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The manager keeps a reference to options_, so a test may change an option between two calls on
  // a living manager and the next call sees it. The clock callback reads now_ at the time of the
  // call, which lets a test move time forward.
  std::unique_ptr<varlo::SliceManager> Manager(const std::string& url = "http://h/engine.7z",
                                               const std::string& redirect = "http://h/r/engine.7z") {
    return std::make_unique<varlo::SliceManager>(
        options_, url, target_, redirect,
        varlo::SliceManager::Environment{[this](const std::string& m) { messages_ += m; }, {}, [this] { return now_; }});
  }
  // Feeds slice `s` its bytes [from, to) of `data` in chunks.
  static void Feed(varlo::SliceManager& m, varlo::Slice& s, const std::string& data, std::int64_t from, std::int64_t to) {
    // from and to count from the slice's first byte, hence the added begin(). OnData takes no
    // offset, so from must equal what the slice already holds. A slice of 333 bytes gets 47 calls
    // of 7 bytes and one of 4.
    for (std::int64_t at = from; at < to; at += 7) {
      const std::int64_t n = std::min<std::int64_t>(7, to - at);
      ASSERT_TRUE(s.OnData(m.target_file(), data.data() + s.begin() + at, n));
    }
  }

  varlo::Options options_;
  fs::path dir_;
  std::string target_;
  std::string messages_;
  std::int64_t now_ = 1765600000;
};

// A direct write that stores less than it was given is said, and fails.
TEST_F(SliceManagerTest, AShortDirectWriteIsSaid) {
  varlo::TargetFile closed(dir_ / "never-opened.varlo");  // every write stores nothing
  varlo::Slice slice(0, 0, 99);
  const std::string data(10, 'x');
  std::string said;
  EXPECT_FALSE(slice.OnData(&closed, data.data(), 10, [&](const std::string& m) { said += m; }));
  EXPECT_EQ(said, "Warning: only write a part of buffer to file: 0/10.\n");
}

// The target file's creation failure quotes the system's own code (on
// Windows GetLastError, which the C runtime's errno does not equal: a missing
// path is 3 there against errno 2): a file stands where its folder would be.
TEST_F(SliceManagerTest, CreateFailureQuotesTheSystemsCode) {
  std::ofstream(dir_ / "blocker") << "a file, not a folder";
  target_ = (dir_ / "blocker" / "engine.7z").string();
  auto m = Manager();
  m->set_file_size(1000);
  EXPECT_EQ(m->MakeSlices(true), varlo::CREATE_TARGET_FILE_FAILED);
  // The same open, failing the same way, read here.
  EXPECT_EQ(std::fopen((dir_ / "blocker" / "engine.7z.varlo").string().c_str(), "rb+"), nullptr);
  const unsigned long code = base::LastSystemError();
  EXPECT_NE(messages_.find("Create target file failed, GLE: " + std::to_string(code) + ".\n"), std::string::npos)
      << messages_;
}

TEST_F(SliceManagerTest, DownloadThroughBuffersAndFinish) {
  options_.slice_policy = 2;
  options_.slice_policy_value = 3;
  options_.hash_value = varlo::HashBytes(Content(1000), varlo::kHashSha256).value();
  options_.hash_type = varlo::kHashSha256;
  const std::string data = Content(1000);
  auto m = Manager();
  m->set_file_size(1000);
  ASSERT_EQ(m->MakeSlices(true), varlo::SUCCESSED);
  ASSERT_EQ(m->slices().size(), 3u);
  EXPECT_EQ(fs::file_size(m->tmp_path()), 1000u);
  for (const auto& s : m->slices()) {
    s->AllocateBuffer(50);
    Feed(*m, *s, data, 0, s->length());
    s->set_status(varlo::kSliceComplete);
  }
  // Buffered bytes count as present. Seven chunks take 49 of the buffer's 50 bytes and the eighth
  // forces a write, so the first slice stands at 294 bytes written and 39 buffered.
  EXPECT_EQ(m->BytesPresent(), 1000);
  // Saved here so that the index exists and its absence after Finish proves that Finish deleted
  // it.
  ASSERT_TRUE(m->SaveIndex());
  EXPECT_TRUE(fs::exists(m->index_path()));
  ASSERT_EQ(m->Finish(true), varlo::SUCCESSED) << messages_;
  EXPECT_EQ(ReadFile(target_), data);
  EXPECT_FALSE(fs::exists(m->index_path()));
  EXPECT_FALSE(fs::exists(m->tmp_path()));
  EXPECT_NE(messages_.find("Hash check passed.\n"), std::string::npos);
  EXPECT_NE(messages_.find("<1> [0~332] (333), Disk: 0, Buffer: 0\n"), std::string::npos) << messages_;
}

TEST_F(SliceManagerTest, ResumeRestoresProgress) {
  const std::string data = Content(3000);
  options_.slice_policy = 1;
  options_.slice_policy_value = 1000;
  {
    auto m = Manager();
    m->set_file_size(3000);
    ASSERT_EQ(m->MakeSlices(true), varlo::SUCCESSED);
    Feed(*m, *m->slices()[0], data, 0, 1000);   // complete
    Feed(*m, *m->slices()[1], data, 0, 400);    // partly
    m->slices()[1]->AllocateBuffer(100);
    Feed(*m, *m->slices()[1], data, 400, 450);  // buffered, flushed below
    // The 50 buffered bytes must reach the disk before the index is saved: the next manager can
    // only restore written progress, here 400 + 50 = 450.
    ASSERT_TRUE(m->FlushAll());
    ASSERT_TRUE(m->SaveIndex());
  }
  auto m = Manager();
  ASSERT_EQ(m->LoadIndex(3000, ""), varlo::SUCCESSED) << messages_;
  ASSERT_EQ(m->slices().size(), 3u);
  EXPECT_EQ(m->slices()[0]->status(), varlo::kSliceComplete);
  EXPECT_EQ(m->slices()[1]->status(), varlo::kSliceIdle);
  EXPECT_EQ(m->slices()[1]->written(), 450);
  EXPECT_EQ(m->slices()[2]->written(), 0);
  Feed(*m, *m->slices()[1], data, 450, 1000);
  Feed(*m, *m->slices()[2], data, 0, 1000);
  for (const auto& s : m->slices()) s->set_status(varlo::kSliceComplete);
  ASSERT_EQ(m->Finish(true), varlo::SUCCESSED) << messages_;
  EXPECT_EQ(ReadFile(target_), data);
}

// The cases share files and run in order. A load refused for its size or URL has to leave the
// index and the temporary file in place, because a later case resumes from the same pair.
TEST_F(SliceManagerTest, IndexesThatAreNotResumed) {
  auto write_index = [&](std::int64_t size) {
    auto m = Manager();
    m->set_file_size(size);
    ASSERT_EQ(m->MakeSlices(true), varlo::SUCCESSED);
    ASSERT_TRUE(m->SaveIndex());
  };
  EXPECT_EQ(Manager()->LoadIndex(100, ""), varlo::OPEN_INDEX_FILE_FAILED);

  write_index(100);
  messages_.clear();
  EXPECT_EQ(Manager()->LoadIndex(101, ""), varlo::TMP_FILE_EXPIRED);
  EXPECT_NE(messages_.find("File size has changed, tmp file expired: 100 -> 101.\n"), std::string::npos);
  EXPECT_EQ(Manager("http://h/other.7z")->LoadIndex(100, ""), varlo::URL_DIFFERENT);
  EXPECT_EQ(Manager("http://h/engine.7z", "http://mirror/engine.7z")->LoadIndex(100, ""),
            varlo::REDIRECT_URL_DIFFERENT);
  options_.check_redirect_url = false;
  EXPECT_EQ(Manager("http://h/engine.7z", "http://mirror/engine.7z")->LoadIndex(100, ""), varlo::SUCCESSED);
  EXPECT_EQ(Manager()->LoadIndex(100, "md5-now"), varlo::SUCCESSED);  // content MD5 ignored by default
  options_.use_content_md5 = true;
  EXPECT_EQ(Manager()->LoadIndex(100, "md5-now"), varlo::TMP_FILE_EXPIRED);
  options_.use_content_md5 = false;
  options_.tmp_file_expire_seconds = 60;
  now_ += 61;
  EXPECT_EQ(Manager()->LoadIndex(100, ""), varlo::TMP_FILE_EXPIRED);
  // now_ stays 61 seconds ahead, so the age limit is lifted again; with 60 still set, the cases
  // below could report expiry instead of their own error.
  options_.tmp_file_expire_seconds = -1;

  fs::resize_file(target_ + ".varlo", 50);
  EXPECT_EQ(Manager()->LoadIndex(100, ""), varlo::TMP_FILE_SIZE_ERROR);
  fs::remove(target_ + ".varlo");
  EXPECT_EQ(Manager()->LoadIndex(100, ""), varlo::TMP_FILE_CANNOT_RW);

  // The temporary file is already gone here, yet the format error is expected, so the index has to
  // be parsed before the temporary file is examined.
  std::ofstream(target_ + ".efdindex", std::ios::binary) << "VARLO:EASY-FILE-DOWNLOAD(2.0){broken";
  messages_.clear();
  EXPECT_EQ(Manager()->LoadIndex(100, ""), varlo::INVALID_INDEX_FORMAT);
  EXPECT_NE(messages_.find("Load exist slice exception: "), std::string::npos);
}

TEST_F(SliceManagerTest, ChecksAndSavePolicy) {
  const std::string data = Content(100);
  auto m = Manager();
  m->set_file_size(100);
  ASSERT_EQ(m->MakeSlices(true), varlo::SUCCESSED);
  Feed(*m, *m->slices()[0], data, 0, 60);
  EXPECT_EQ(m->CheckSlices(true), varlo::SLICE_DOWNLOAD_FAILED);
  EXPECT_NE(messages_.find("Slices total size(60) not qualified(100).\n"), std::string::npos);
  Feed(*m, *m->slices()[0], data, 60, 100);
  EXPECT_EQ(m->CheckSlices(true), varlo::SUCCESSED);  // no hash asked for by default
  options_.hash_value = "00000000";
  options_.hash_type = varlo::kHashCrc32;
  EXPECT_EQ(m->CheckSlices(true), varlo::HASH_VERIFY_NOT_PASS);
  options_.hash_value = varlo::HashBytes(data, varlo::kHashCrc32).value();
  EXPECT_EQ(m->CheckSlices(true), varlo::SUCCESSED);
  options_.hash_value.clear();

  // A slice still transferring when the job ends loses its progress (policy 0).
  m->slices()[0]->set_status(varlo::kSliceTransferring);
  // CheckSlices has just passed with all 100 bytes written, but Finish closes the slice before it
  // checks. That drops written from 100 to 0, so the size check fails and nothing is renamed.
  EXPECT_EQ(m->Finish(true), varlo::SLICE_DOWNLOAD_FAILED);
  EXPECT_EQ(m->slices()[0]->written(), 0);
  EXPECT_TRUE(fs::exists(m->index_path()));  // kept for the next job
  EXPECT_FALSE(fs::exists(target_));
}

// Without set_file_size the size stays -1 and there is no total to compare the 10 received bytes
// with. Finish then reports neither success nor failure and leaves the target uncreated.
TEST_F(SliceManagerTest, UnknownSizeIsNotClear) {
  auto m = Manager();
  ASSERT_EQ(m->MakeSlices(true), varlo::SUCCESSED);
  ASSERT_EQ(m->slices().size(), 1u);
  EXPECT_EQ(m->slices()[0]->end(), -1);
  Feed(*m, *m->slices()[0], Content(10), 0, 10);
  m->slices()[0]->set_status(varlo::kSliceComplete);
  EXPECT_EQ(m->Finish(true), varlo::NOT_CLEARLY_RESULT);
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_NE(m->DebugDump().find("<0> [0~-1] (*), Disk: 10, Buffer: 0"), std::string::npos) << m->DebugDump();
}

TEST(Slice, BufferingRules) {
  const auto path = fs::temp_directory_path() / "zv_slice_buffer.varlo";
  ASSERT_TRUE(varlo::TargetFile::Create(path, 100));
  varlo::TargetFile file(path);
  ASSERT_TRUE(file.Open());
  varlo::Slice slice(1, 10, 99);
  slice.AllocateBuffer(10);
  ASSERT_TRUE(slice.OnData(&file, "abcd", 4));
  ASSERT_TRUE(slice.OnData(&file, "efgh", 4));
  EXPECT_EQ(slice.buffered(), 8);
  EXPECT_EQ(slice.written(), 0);
  ASSERT_TRUE(slice.OnData(&file, "ijkl", 4));  // does not fit: the buffer goes to disk first
  EXPECT_EQ(slice.written(), 8);
  EXPECT_EQ(slice.buffered(), 4);
  ASSERT_TRUE(slice.OnData(&file, "0123456789ABCDEF", 16));  // larger than the buffer: straight to disk
  EXPECT_EQ(slice.written(), 28);
  EXPECT_EQ(slice.buffered(), 0);
  // One byte would fit the empty buffer, but a missing file is refused even when nothing has to be
  // written yet.
  EXPECT_FALSE(slice.OnData(nullptr, "x", 1));
  file.Close();
  // The slice begins at byte 10 of the file, and 8 + 4 + 16 bytes were written in the order they
  // came.
  EXPECT_EQ(ReadFile(path).substr(10, 28), "abcdefghijkl0123456789ABCDEF");
  fs::remove(path);
}

}  // namespace
