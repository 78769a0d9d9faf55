// MD5 of a file that is still being written, computed alongside the writer:
// a thread of its own reads back the leading bytes as they land (the
// contiguous prefix the writer reports) and hashes them, so that when the
// last byte is written only the tail is left to hash. The digest is the same
// as hashing the finished file from its start.
//
// Threads: Start and Finish from the owner's thread; `read` and `ready` are
// called from the hashing thread (and from Finish), so they must be safe to
// call while the writer runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace varlo {

class PrefixHasher {
 public:
  // Reads up to `length` bytes at `offset`; answers the bytes read (< 0: error).
  using ReadFn = std::function<std::int64_t(std::int64_t offset, char* out, std::int64_t length)>;
  // How many bytes from the start of the file are written for good.
  using ReadyFn = std::function<std::int64_t()>;

  PrefixHasher(ReadFn read, ReadyFn ready);
  ~PrefixHasher();
  PrefixHasher(const PrefixHasher&) = delete;
  PrefixHasher& operator=(const PrefixHasher&) = delete;

  void Start();
  // Stops the thread, hashes what is left up to `size` bytes and answers the
  // digest in lower-case hex; "" when a read failed or fell short.
  std::string Finish(std::int64_t size);
  std::int64_t hashed() const;

 private:
  bool Step(std::int64_t until, std::int64_t chunk);
  void Loop();

  ReadFn read_;
  ReadyFn ready_;
  struct Context;
  std::unique_ptr<Context> context_;
  std::string buffer_;
  std::mutex mutex_;  // guards stop_ (the thread waits on it between polls)
  std::condition_variable wake_;
  bool stop_ = false;
  bool failed_ = false;
  std::int64_t hashed_ = 0;  // only the hashing thread, then Finish, touch it
  std::thread thread_;
};

}  // namespace varlo
