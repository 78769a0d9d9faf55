// A file opened for appending only where its path says.
//
// The installer's log lies in the user's temporary folder. A link planted at
// its name, or on the way to it, would make the elevated process append to
// whatever file the link names. The file is opened first and kept only when
// it is a plain file whose final path (every link resolved) is the path
// itself; a file this call created elsewhere is deleted again. Elsewhere
// than Windows a link at the name itself is refused (O_NOFOLLOW).
// One thread at a time (the log's writer).
#pragma once

#include <cstdint>
#include "base/fs.h"
#include <string_view>

namespace base {

class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile() { Close(); }

  // True when the file is open for appending.
  bool Open(const base::fs::path& path);
  bool is_open() const { return handle_ != kClosed; }
  // Appends every byte, or as many as the system takes; false on a failure.
  bool Write(std::string_view bytes);
  void Close();

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // a HANDLE on Windows, a descriptor elsewhere
};

}  // namespace base
