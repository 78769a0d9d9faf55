/*
 * Wraps a C file that may have failed to open: every operation then reports false, zero or
 * nothing, so a caller may go on and check the result at the end. The whole-file functions are
 * built on this class and rely on its destructor to close the file on early returns.
 */
#include "base/whole_file.h"

namespace base {

CFile::CFile(const base::fs::path& path, const char* mode) {
#ifdef _WIN32
  wchar_t wide_mode[8] = {};
  // The bound leaves the last element zero, so the mode stays terminated even if it is cut at
  // seven characters.
  for (std::size_t i = 0; i + 1 < std::size(wide_mode) && mode[i]; ++i) wide_mode[i] = static_cast<wchar_t>(mode[i]);
  file_ = _wfopen(path.c_str(), wide_mode);
#else
  file_ = std::fopen(path.c_str(), mode);
#endif
}

CFile::~CFile() { Close(); }

std::size_t CFile::Read(void* out, std::size_t size) { return file_ ? std::fread(out, 1, size, file_) : 0; }

bool CFile::Write(std::string_view bytes) {
  return file_ && std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

bool CFile::Seek(std::int64_t offset) {
  if (!file_) return false;
#ifdef _WIN32
  return _fseeki64(file_, offset, SEEK_SET) == 0;
#else
  return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

std::optional<std::uint64_t> CFile::Size() {
  if (!file_) return std::nullopt;
#ifdef _WIN32
  if (_fseeki64(file_, 0, SEEK_END) != 0) return std::nullopt;
  const std::int64_t end = _ftelli64(file_);
#else
  if (fseeko(file_, 0, SEEK_END) != 0) return std::nullopt;
  const std::int64_t end = ftello(file_);
#endif
  if (end < 0) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

bool CFile::Close() {
  if (!file_) return false;
  // Read before fclose, after which the stream may not be touched. The error flag also remembers
  // an earlier failed read or write.
  const bool ok = std::ferror(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  // Makes the destructor's later call do nothing; a second explicit Close returns false.
  file_ = nullptr;
  return ok && closed;
}

std::optional<std::string> ReadWholeFile(const base::fs::path& path, std::size_t max_bytes) {
  CFile file(path, "rb");
  if (!file) return std::nullopt;
  std::string bytes;
  char block[65536];
  for (;;) {
    const std::size_t n = file.Read(block, sizeof block);
    // Subtracting cannot wrap, since earlier rounds kept the size within the limit, whereas adding
    // n could overflow with the default limit.
    if (n > max_bytes - bytes.size()) return std::nullopt;
    bytes.append(block, n);
    // A short block means the end or an error; the ferror check below tells them apart.
    if (n < sizeof block) break;
  }
  if (std::ferror(file.get())) return std::nullopt;
  return bytes;
}

bool WriteWholeFile(const base::fs::path& path, std::string_view bytes) {
  CFile file(path, "wb");
  const bool written = file.Write(bytes);
  return file.Close() && written;
}

// The views point into `text`, which must outlive them.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace base
