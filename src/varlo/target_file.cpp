#include "varlo/target_file.h"

#include "base/move_file.h"

#include <algorithm>
#include <system_error>

namespace varlo {
namespace {

constexpr std::int64_t kWritePiece = 256 * 1024;

std::FILE* OpenFile(const base::fs::path& path, const char* mode) {
#ifdef _WIN32
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

bool Seek(std::FILE* f, std::int64_t offset, int whence) {
#ifdef _WIN32
  return _fseeki64(f, offset, whence) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), whence) == 0;
#endif
}

std::int64_t Tell(std::FILE* f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  return static_cast<std::int64_t>(ftello(f));
#endif
}

}  // namespace

bool TargetFile::Create(const base::fs::path& path, std::int64_t size) {
  std::error_code ec;
  if (path.has_parent_path()) base::fs::create_directories(path.parent_path(), ec);
  if (!base::fs::exists(path, ec)) {
    if (std::FILE* f = OpenFile(path, "ab")) std::fclose(f);
  }
  ec.clear();
  base::fs::resize_file(path, static_cast<std::uintmax_t>(size), ec);
  if (!ec) return true;
  // Fallback: a fresh stream, extended by writing its last byte.
  std::FILE* f = OpenFile(path, "wb+");
  if (!f) return false;
  bool ok = true;
  if (size > 0) {
    ok = Seek(f, size - 1, SEEK_SET) && std::fputc(0, f) != EOF && std::fflush(f) == 0 &&
         Seek(f, 0, SEEK_END) && Tell(f) == size;
  } else {
    ok = std::fflush(f) == 0;
  }
  std::fclose(f);
  return ok;
}

bool TargetFile::Open() {
  std::lock_guard lock(mutex_);
  if (stream_) return true;
  stream_ = OpenFile(path_, "rb+");
  position_ = 0;
  return stream_ != nullptr;
}

bool TargetFile::is_open() const {
  std::lock_guard lock(mutex_);
  return stream_ != nullptr;
}

std::int64_t TargetFile::Write(std::int64_t offset, const char* data, std::int64_t length) {
  std::lock_guard lock(mutex_);
  if (!stream_ || !data || length <= 0 || offset < 0) return 0;
  if (offset != position_) {
    if (!Seek(stream_, offset, SEEK_SET)) return 0;
    position_ = offset;
  }
  // Written in pieces of 256 KiB. Measured on the test machines (Linux page
  // cache under Wine): a 1 GiB download written in 2 MiB calls took about
  // twice the CPU time of the same bytes in 256 KiB calls, the cost being in
  // the kernel's copy into freshly allocated (large) page-cache folios.
  std::int64_t written = 0;
  while (written < length) {
    const std::int64_t piece = std::min<std::int64_t>(length - written, kWritePiece);
    const auto w = static_cast<std::int64_t>(std::fwrite(data + written, 1, static_cast<size_t>(piece), stream_));
    written += w;
    if (w != piece) break;
  }
  std::fflush(stream_);
  position_ += written;
  return written;
}

FileReader::FileReader(const base::fs::path& path) : stream_(OpenFile(path, "rb")) {
  // Unbuffered: a buffer would keep bytes read ahead of what was written, and
  // serve them stale after a seek back into it.
  if (stream_) std::setvbuf(stream_, nullptr, _IONBF, 0);
}

FileReader::~FileReader() {
  if (stream_) std::fclose(stream_);
}

std::int64_t FileReader::ReadAt(std::int64_t offset, char* out, std::int64_t length) {
  if (!stream_ || !out || length < 0 || offset < 0) return -1;
  if (!Seek(stream_, offset, SEEK_SET)) return -1;
  return static_cast<std::int64_t>(std::fread(out, 1, static_cast<size_t>(length), stream_));
}

std::int64_t TargetFile::Length() {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  if (stream_) std::fflush(stream_);
  const auto size = base::fs::file_size(path_, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

void TargetFile::Close() {
  std::lock_guard lock(mutex_);
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  position_ = 0;
}

bool MoveReplacing(const base::fs::path& from, const base::fs::path& to) {
  return base::MoveFileReplacing(from, to);
}

bool TargetFile::Rename(const base::fs::path& target) {
  std::lock_guard lock(mutex_);
  Close();
  return MoveReplacing(path_, target);
}

}  // namespace varlo
