// Reading and writing a small file whole, and reading one piece by piece,
// through the C library's files: what the installer does with files needs
// nothing of C++ streams, whose locale machinery would add about 650 KB to a
// program that is downloaded millions of times. Paths are wide on Windows (an
// extended-length form is taken as it is). Thread-safe: no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include "base/fs.h"
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The bytes of the file; nothing when it cannot be opened or read, or holds
// more than `max_bytes`.
std::optional<std::string> ReadWholeFile(const base::fs::path& path,
                                         std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Replaces the file (made when missing) with `bytes`; false when it cannot be
// opened or not every byte was written.
bool WriteWholeFile(const base::fs::path& path, std::string_view bytes);

// The lines of `text`, split at "\n" with a "\r" before it dropped; a last
// line without its end counts, an empty text has none.
std::vector<std::string_view> SplitLines(std::string_view text);

// A file opened with fopen's `mode` ("rb", "r+b", "wb", "ab"), closed when it
// goes. One thread at a time.
class CFile {
 public:
  CFile(const base::fs::path& path, const char* mode);
  ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  explicit operator bool() const { return file_ != nullptr; }
  std::FILE* get() const { return file_; }
  // Reads up to `size` bytes at the current position: how many were read.
  std::size_t Read(void* out, std::size_t size);
  bool Write(std::string_view bytes);
  bool Seek(std::int64_t offset);
  // The file's length; leaves the position at its end.
  std::optional<std::uint64_t> Size();
  // Flushes and closes: false when a write or the flush failed.
  bool Close();

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace base
