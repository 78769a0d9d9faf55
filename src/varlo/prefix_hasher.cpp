/*
 * Feeds a growing file into one MD5 context strictly in order from offset zero. The background
 * loop asks how many leading bytes are ready and hashes towards that point in chunks. Finish stops
 * and joins that thread before continuing from the same offset on the caller's thread, so the
 * digest context and buffer have one user at a time.
 */
#include "varlo/prefix_hasher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>

#include "base/md5.h"

namespace varlo {

namespace {
// Large enough that the per-read costs vanish next to hashing, small enough
// that the writer never waits long for the file's lock.
constexpr std::int64_t kChunk = 1 << 20;
constexpr auto kPoll = std::chrono::milliseconds(20);
}  // namespace

struct PrefixHasher::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

PrefixHasher::PrefixHasher(ReadFn read, ReadyFn ready)
    : read_(std::move(read)), ready_(std::move(ready)), context_(std::make_unique<Context>()) {
  failed_ = !context_->md || EVP_DigestInit_ex(context_->md, EVP_md5(), nullptr) != 1;
}

PrefixHasher::~PrefixHasher() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PrefixHasher::Start() {
  if (thread_.joinable() || failed_) return;
  thread_ = std::thread([this] { Loop(); });
}

std::int64_t PrefixHasher::hashed() const { return hashed_; }

bool PrefixHasher::Step(std::int64_t until, std::int64_t chunk) {
  // Bounded by both limits: with 1572864 bytes ready and 1048576 hashed, a 1 MiB chunk shrinks to
  // 524288.
  const std::int64_t want = std::min(chunk, until - hashed_);
  if (want <= 0) return false;
  buffer_.resize(static_cast<std::size_t>(want));
  const std::int64_t got = read_(hashed_, buffer_.data(), want);
  if (got <= 0 || EVP_DigestUpdate(context_->md, buffer_.data(), static_cast<std::size_t>(got)) != 1) {
    failed_ = true;
    return false;
  }
  // A short read advances by what came, so the next step resumes at the first unhashed byte.
  hashed_ += got;
  return true;
}

void PrefixHasher::Loop() {
  std::unique_lock lock(mutex_);
  while (!stop_ && !failed_) {
    lock.unlock();
    const bool progressed = Step(ready_(), kChunk);
    lock.lock();
    // The predicate keeps a stop set before the wait from being missed.
    if (!progressed && !failed_) wake_.wait_for(lock, kPoll, [this] { return stop_; });
  }
}

std::string PrefixHasher::Finish(std::int64_t size) {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  while (!failed_ && hashed_ < size) {
    if (!Step(size, kChunk)) break;
  }
  // The thread may have hashed past size; a digest over other bytes than asked for is withheld.
  if (failed_ || hashed_ != size) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md, digest, &length) != 1) return {};
  failed_ = true;  // a context is finished once
  return base::HexLower(digest, length);
}

}  // namespace varlo
