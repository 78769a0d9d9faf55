#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/append_file.h"

namespace base {

bool AppendFile::Open(const base::fs::path& path) {
  Close();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

bool AppendFile::Write(std::string_view bytes) {
  if (!is_open()) return false;
  // The system may take only part of the bytes; the loop sends the rest.
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void AppendFile::Close() {
  if (is_open()) ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

}  // namespace base
