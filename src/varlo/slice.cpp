#include "varlo/slice.h"

#include "varlo/slice_manager.h"

#include <new>

namespace varlo {

std::vector<char> BufferPool::Take(std::int64_t size) {
  std::vector<char> buffer;
  {
    std::lock_guard lock(lock_);
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  try {
    // Done outside the lock, so an allocation does not hold up other slices; a spare that is
    // already large enough is left as it is.
    buffer.reserve(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    // Leaves capacity zero, which AllocateBuffer turns into unbuffered writing.
    std::vector<char>().swap(buffer);
  }
  return buffer;
}

void BufferPool::Give(std::vector<char> buffer) {
  if (buffer.capacity() == 0) return;
  // Clearing keeps the capacity, which is what makes the buffer worth pooling.
  buffer.clear();
  std::lock_guard lock(lock_);
  spare_.push_back(std::move(buffer));
}

Slice::Slice(std::int32_t index, std::int64_t begin, std::int64_t end, std::int64_t written, BufferPool* pool)
    : index_(index), begin_(begin), end_(end), written_(written), pool_(pool) {}

bool Slice::has_buffer() const {
  std::lock_guard lock(lock_);
  return limit_ > 0;
}

void Slice::AllocateBuffer(std::int64_t size) {
  std::lock_guard lock(lock_);
  buffer_.clear();
  limit_ = 0;
  if (size <= 0) return;
  if (pool_) {
    buffer_ = pool_->Take(size);
  } else {
    try {
      buffer_.reserve(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      std::vector<char>().swap(buffer_);
    }
  }
  // Short of memory: unbuffered.
  limit_ = static_cast<std::int64_t>(buffer_.capacity()) >= size ? size : 0;
}

void Slice::FreeBuffer() {
  std::lock_guard lock(lock_);
  if (pool_) {
    pool_->Give(std::move(buffer_));
    buffer_ = {};
  } else {
    std::vector<char>().swap(buffer_);
  }
  limit_ = 0;
  buffered_ = 0;
}

// The caller holds lock_. After a short write the rest of the buffer is dropped and written_
// covers only the stored part.
bool Slice::WriteBuffer(TargetFile* file) {
  const auto size = static_cast<std::int64_t>(buffer_.size());
  if (size == 0) return true;
  const std::int64_t stored = file ? file->Write(begin_ + written_, buffer_.data(), size) : 0;
  written_ += stored;
  buffer_.clear();
  buffered_ = 0;
  return stored == size;
}

bool Slice::OnData(TargetFile* file, const char* data, std::int64_t length,
                   const std::function<void(const std::string&)>& say) {
  std::lock_guard lock(lock_);
  if (!file) return false;
  if (end_ >= 0 && begin_ + written_ + static_cast<std::int64_t>(buffer_.size()) + length > end_ + 1) return false;
  const auto write_direct = [&] {
    const std::int64_t stored = file->Write(begin_ + written_, data, length);
    written_ += stored;
    if (stored != length && say) {
      say(FormatLine("Warning: only write a part of buffer to file: %lld/%lld.\n", static_cast<long long>(stored),
                     static_cast<long long>(length)));
    }
    return stored == length;
  };
  if (limit_ == 0) return write_direct();
  const std::int64_t room = limit_ - static_cast<std::int64_t>(buffer_.size());
  if (length <= room) {
    buffer_.insert(buffer_.end(), data, data + length);
    buffered_ += length;
    return true;
  }
  if (!WriteBuffer(file)) return false;
  if (length <= limit_) {
    buffer_.insert(buffer_.end(), data, data + length);
    buffered_ += length;
    return true;
  }
  // Larger than the whole buffer: straight to the file.
  return write_direct();
}

bool Slice::Flush(TargetFile* file, std::int64_t* expected, std::int64_t* stored) {
  std::lock_guard lock(lock_);
  const auto size = static_cast<std::int64_t>(buffer_.size());
  const std::int64_t before = written_;
  const bool ok = WriteBuffer(file);
  if (expected) *expected = size;
  if (stored) *stored = written_ - before;
  return ok;
}

void Slice::ResetProgress() {
  std::lock_guard lock(lock_);
  buffer_.clear();
  buffered_ = 0;
  written_ = 0;
}

}  // namespace varlo
