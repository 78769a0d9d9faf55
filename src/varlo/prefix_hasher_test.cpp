/*
 * Compares the hasher's digest with a one-shot MD5 of the same bytes, using an in-memory file
 * whose visible length grows through an atomic counter. The cases cover hashing during the writes,
 * hashing left wholly to Finish, and reads that fail or end early.
 */
#include "varlo/prefix_hasher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "base/md5.h"

namespace {

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
std::string RandomBytes(std::size_t n) {
  std::mt19937 random(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

// A file in memory that a writer fills from its start, piece by piece.
struct GrowingFile {
  explicit GrowingFile(std::string bytes) : data(std::move(bytes)) {}
  std::int64_t Read(std::int64_t offset, char* out, std::int64_t length) {
    ++reads;
    // Loaded once, so the bounds check and the length agree even if the writer advances in
    // between.
    const std::int64_t ready = written.load();
    if (offset >= ready) return 0;
    const std::int64_t n = std::min(length, ready - offset);
    std::memcpy(out, data.data() + offset, static_cast<std::size_t>(n));
    return n;
  }
  std::string data;
  std::atomic<std::int64_t> written{0};
  std::atomic<int> reads{0};
};

TEST(PrefixHasher, DigestOfAFileHashedWhileItGrows) {
  GrowingFile file(RandomBytes(5 * 1024 * 1024 + 123));
  varlo::PrefixHasher hasher([&](std::int64_t o, char* out, std::int64_t n) { return file.Read(o, out, n); },
                             [&] { return file.written.load(); });
  hasher.Start();
  const auto size = static_cast<std::int64_t>(file.data.size());
  // Twenty pieces of 256 KiB make 5 MiB; a 21st pass, cut by min, publishes the last 123 bytes.
  for (std::int64_t at = 0; at < size; at += 256 * 1024) {
    file.written = std::min(size, at + 256 * 1024);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Most of it was hashed before the end (the thread kept up with the writer).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GT(hasher.hashed(), size / 2);
  EXPECT_EQ(hasher.Finish(size), base::Md5Hex(file.data));
}

TEST(PrefixHasher, NothingWrittenBeforeFinishStillGivesTheDigest) {
  GrowingFile file(RandomBytes(3 * 1024 * 1024));
  varlo::PrefixHasher hasher([&](std::int64_t o, char* out, std::int64_t n) { return file.Read(o, out, n); },
                             [] { return std::int64_t{0}; });
  // The ready callback stays at zero, so the thread hashes nothing and Finish does all the work in
  // three 1 MiB steps.
  hasher.Start();
  file.written = static_cast<std::int64_t>(file.data.size());
  EXPECT_EQ(hasher.Finish(static_cast<std::int64_t>(file.data.size())), base::Md5Hex(file.data));
  // Without Start and with size zero no read happens, and the result is the digest of empty input.
  EXPECT_EQ(varlo::PrefixHasher([](std::int64_t, char*, std::int64_t) { return std::int64_t{0}; },
                                [] { return std::int64_t{0}; })
                .Finish(0),
            base::Md5Hex(""));
}

TEST(PrefixHasher, AFailedOrShortReadGivesNoDigest) {
  GrowingFile file(RandomBytes(1000));
  file.written = 1000;
  // Asked for more than the file holds: the read comes back short.
  varlo::PrefixHasher short_file([&](std::int64_t o, char* out, std::int64_t n) { return file.Read(o, out, n); },
                                 [&] { return file.written.load(); });
  // The first step takes the 1000 bytes there are; the second reads at offset 1000, gets 0 and
  // marks the hasher failed.
  EXPECT_EQ(short_file.Finish(2000), "");
  varlo::PrefixHasher failing([](std::int64_t, char*, std::int64_t) { return std::int64_t{-1}; },
                              [] { return std::int64_t{500}; });
  failing.Start();
  // Whether the thread or Finish meets the error first, the answer is the same empty string.
  EXPECT_EQ(failing.Finish(1000), "");
}

}  // namespace
