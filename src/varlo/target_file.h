// The temporary file a download writes into: created with its final size up
// front, written at arbitrary offsets by the slices, renamed onto the target
// at the end. Threads: every use of the stream is serialised by a recursive
// mutex (slice callbacks, flushes and hashing may meet).
#pragma once

#include <cstdint>
#include <cstdio>
#include "base/fs.h"
#include <mutex>

namespace varlo {

class TargetFile {
 public:
  explicit TargetFile(base::fs::path path) : path_(std::move(path)) {}
  ~TargetFile() { Close(); }
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Creates missing folders and the file, keeping existing content, and sets
  // its length to `size`.
  static bool Create(const base::fs::path& path, std::int64_t size);

  bool Open();  // read and write ("rb+"), position 0
  bool is_open() const;
  // Writes at `offset`; answers the bytes written (0 without a stream, data
  // or length, or for a negative offset).
  std::int64_t Write(std::int64_t offset, const char* data, std::int64_t length);
  std::int64_t Length();
  void Close();
  // Closes the file and moves it onto `target`, replacing it.
  bool Rename(const base::fs::path& target);

  const base::fs::path& path() const { return path_; }
  std::recursive_mutex& mutex() { return mutex_; }

 private:
  base::fs::path path_;
  std::FILE* stream_ = nullptr;
  std::int64_t position_ = 0;
  mutable std::recursive_mutex mutex_;
};

// A second, read-only stream on a file another stream writes: what was written
// and flushed there can be read back here without taking the writer's lock.
// Must be closed (destroyed) before the file is renamed.
class FileReader {
 public:
  explicit FileReader(const base::fs::path& path);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool is_open() const { return stream_ != nullptr; }
  // Answers the bytes read at `offset` (-1 without a stream or for a negative offset).
  std::int64_t ReadAt(std::int64_t offset, char* out, std::int64_t length);

 private:
  std::FILE* stream_ = nullptr;
};

// Moves `from` onto `to` (the temporary file beside its target, the fresh
// index beside the old one), replacing `to`, through the file's own handle
// (base::MoveFileReplacing): a link at either name is never followed.
bool MoveReplacing(const base::fs::path& from, const base::fs::path& to);

}  // namespace varlo
