// One byte range of a download and its memory buffer. The transfer side
// (easy handle, range options) is added with the job; this is the part that
// receives data and keeps count.
//
// Threads: the job thread drives everything; the progress and speed reporters
// read `written` and `buffered` (atomic) without locking. The buffer and the
// write position are guarded by `lock_`.
#pragma once

#include <functional>
#include <string>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "varlo/target_file.h"

namespace varlo {

enum SliceStatus : std::int32_t {
  kSliceIdle = 0,
  kSliceChosen = 1,
  kSliceTransferring = 2,
  kSliceFailed = 3,
  kSliceComplete = 4,
  kSliceFinishedUnknownEnd = 5,
};

// Slice buffers of a job, kept for the next slice when one closes: a fresh
// multi-megabyte allocation costs a page fault per 4 KiB the first time it is
// filled, which on a fast link is a large share of the job's CPU time.
class BufferPool {
 public:
  // A buffer with room for `size` bytes; empty when memory is short.
  std::vector<char> Take(std::int64_t size);
  void Give(std::vector<char> buffer);

 private:
  std::mutex lock_;
  std::vector<std::vector<char>> spare_;
};

class Slice {
 public:
  Slice(std::int32_t index, std::int64_t begin, std::int64_t end, std::int64_t written = 0,
        BufferPool* pool = nullptr);

  std::int32_t index() const { return index_; }
  std::int64_t begin() const { return begin_; }
  std::int64_t end() const { return end_; }
  // Bytes of the range; -1 when it runs to the end of a file of unknown size.
  std::int64_t length() const { return end_ < 0 ? -1 : end_ - begin_ + 1; }
  std::int64_t written() const { return written_.load(); }
  std::int64_t buffered() const { return buffered_.load(); }
  bool has_buffer() const;

  std::int32_t status() const { return status_; }
  void set_status(std::int32_t status) { status_ = status; }
  std::int32_t failures() const { return failures_; }
  void add_failure() { ++failures_; }

  // A buffer of `size` bytes (none when 0 or when memory is short).
  void AllocateBuffer(std::int64_t size);
  void FreeBuffer();

  // The write callback's work: buffers `data` or writes it to `file` at
  // begin + written. False when the data could not be stored whole, and
  // (storing nothing) when it would run past the slice's end: bytes beyond
  // it belong to a neighbouring slice.
  // A direct write to the file that stored only part of the data is also
  // said through `say` ("Warning: only write a part of buffer to file: ...").
  bool OnData(TargetFile* file, const char* data, std::int64_t length,
              const std::function<void(const std::string&)>& say = {});
  // Writes the buffer out; false on a short write (the buffer is dropped).
  bool Flush(TargetFile* file, std::int64_t* expected = nullptr, std::int64_t* stored = nullptr);
  // The slice loses its recorded progress (it will be fetched from its start).
  void ResetProgress();

 private:
  bool WriteBuffer(TargetFile* file);

  const std::int32_t index_;
  const std::int64_t begin_;
  const std::int64_t end_;
  std::atomic<std::int64_t> written_;
  std::atomic<std::int64_t> buffered_{0};
  std::int32_t status_ = kSliceIdle;
  std::int32_t failures_ = 0;
  BufferPool* const pool_;  // outlives the slice; may be null
  mutable std::mutex lock_;  // guards buffer_ and limit_
  std::vector<char> buffer_;
  std::int64_t limit_ = 0;  // bytes the buffer may hold (its capacity can be larger)
};

}  // namespace varlo
