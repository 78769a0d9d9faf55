#include "config/config_block.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/md5.h"
#include "base/whole_file.h"

namespace config {
namespace {

class FileSource : public BlockSource {
 public:
  explicit FileSource(const base::fs::path& path) : in_(path, "rb") {}
  std::optional<std::uint64_t> Size() override { return in_.Size(); }
  bool ReadAt(std::uint64_t offset, char* out, std::size_t length) override {
    return in_.Seek(static_cast<std::int64_t>(offset)) && in_.Read(out, length) == length;
  }

 private:
  base::CFile in_;
};

std::uint32_t LittleEndian(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  // Starts at the highest byte: F4 0E gives 0x0E, then (0x0E << 8) | 0xF4 = 0x0EF4.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string_view BlockStatusMessage(BlockStatus status) {
  switch (status) {
    case BlockStatus::kOk: return "";
    case BlockStatus::kSizeFailed: return "GetFileSizeEx failed.";
    case BlockStatus::kTrailerReadFailed: return "ReadFile read magic block failed.";
    case BlockStatus::kBadMagic: return "compare magic failed.";
    case BlockStatus::kBlockReadFailed: return "ReadFile failed.";
    case BlockStatus::kDigestMismatch: return "install json md5 mismatch";
  }
  return "";
}

BlockReadResult ReadConfigBlock(BlockSource& source) {
  BlockReadResult result;
  const auto size = source.Size();
  if (!size) return {BlockStatus::kSizeFailed, {}};
  unsigned char trailer[kTrailerSize];
  // The size test must come first: for a smaller file the unsigned subtraction would wrap to a
  // huge offset.
  if (*size < kTrailerSize || !source.ReadAt(*size - kTrailerSize, reinterpret_cast<char*>(trailer), kTrailerSize)) {
    return {BlockStatus::kTrailerReadFailed, {}};
  }
  const std::uint32_t length = LittleEndian(trailer + 2, 4);
  if (LittleEndian(trailer, 2) != kBlockMagic || length == 0) return {BlockStatus::kBadMagic, {}};
  // A length reaching before the file's start is refused before anything is
  // allocated: a damaged trailer must not cost gigabytes.
  if (length > *size - kTrailerSize) return {BlockStatus::kBlockReadFailed, {}};
  std::string block(length, '\0');
  if (!source.ReadAt(*size - kTrailerSize - length, block.data(), length)) {
    return {BlockStatus::kBlockReadFailed, {}};
  }
  const std::string_view digest(reinterpret_cast<const char*>(trailer + 6), 32);
  // The digest covers the padding too, so it is checked before the cut at the first zero byte.
  if (!EqualIgnoringCase(base::Md5Hex(block), digest)) return {BlockStatus::kDigestMismatch, {}};
  const size_t zero = block.find('\0');
  if (zero != std::string::npos) block.resize(zero);
  return {BlockStatus::kOk, std::move(block)};
}

BlockReadResult ReadConfigBlock(const base::fs::path& file) {
  FileSource source(file);
  return ReadConfigBlock(source);
}

BlockReadResult ReadConfigBlock(std::string_view image) {
  class MemorySource : public BlockSource {
   public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::optional<std::uint64_t> Size() override { return bytes_.size(); }
    bool ReadAt(std::uint64_t offset, char* out, std::size_t length) override {
      // Subtracting after the offset test avoids the sum offset + length, which could wrap around
      // and pass.
      if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
      std::memcpy(out, bytes_.data() + offset, length);
      return true;
    }

   private:
    std::string_view bytes_;
  } source(image);
  return ReadConfigBlock(source);
}

std::string BuildConfigBlock(std::string_view json, const StampOptions& options) {
  std::string block(json);
  // An align of 0 counts as 1, which keeps the modulo below defined. With 8, 19 bytes of JSON plus
  // 40 make 59, so five zeros are added and the stored length is 24.
  const size_t align = std::max<size_t>(options.align, 1);
  while ((block.size() + kTrailerSize) % align != 0) block += '\0';
  std::string digest = base::Md5Hex(block);
  if (!options.lower_case_digest) {
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  }
  std::string trailer(kTrailerSize, '\0');
  trailer[0] = static_cast<char>(options.magic & 0xFF);
  trailer[1] = static_cast<char>(options.magic >> 8);
  const auto length = static_cast<std::uint32_t>(block.size());
  for (int i = 0; i < 4; ++i) trailer[2 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  trailer.replace(6, 32, digest);
  trailer[38] = '\0';
  trailer[39] = '\x01';
  return block + trailer;
}

}  // namespace config
