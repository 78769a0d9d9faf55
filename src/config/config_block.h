// The install configuration appended to the installer's file: a block of
// UTF-8 JSON (plus zero padding) followed by a 40-byte trailer at the very end:
//
//   offset 0   2 bytes  magic 0x0EF4, little-endian (F4 0E)
//   offset 2   4 bytes  block length L, little-endian, never 0
//   offset 6  32 bytes  MD5 of the L block bytes, hexadecimal text (any case)
//   offset 38  1 byte   0x00, ends the digest text
//   offset 39  1 byte   ignored (0x01 in shipped files)
//
// The block occupies [size - 40 - L, size - 40). Only the end of the file is
// read, so the block may sit inside the Authenticode certificate table.
// Pure apart from the file read; thread-safe.
#pragma once

#include <cstdint>
#include "base/fs.h"
#include <optional>
#include <string>
#include <string_view>

namespace config {

inline constexpr std::uint16_t kBlockMagic = 0x0EF4;
inline constexpr std::size_t kTrailerSize = 40;

enum class BlockStatus {
  kOk,
  kSizeFailed,          // the file (size) could not be read
  kTrailerReadFailed,   // shorter than a trailer
  kBadMagic,            // wrong magic or zero length
  kBlockReadFailed,     // the block does not fit before the trailer, or reading failed
  kDigestMismatch,
};

// The log message for a failed status ("compare magic failed." and so on).
std::string_view BlockStatusMessage(BlockStatus status);

struct BlockReadResult {
  BlockStatus status = BlockStatus::kSizeFailed;
  // The block's bytes up to its first zero byte (all L bytes when it has none).
  std::string json;
};

// Random access to the file that carries the block; a seam so the reader runs
// over files and memory alike.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  virtual std::optional<std::uint64_t> Size() = 0;
  virtual bool ReadAt(std::uint64_t offset, char* out, std::size_t length) = 0;
};

BlockReadResult ReadConfigBlock(BlockSource& source);
BlockReadResult ReadConfigBlock(const base::fs::path& file);
// The block at the end of bytes in memory (a file's image).
BlockReadResult ReadConfigBlock(std::string_view image);

struct StampOptions {
  bool lower_case_digest = false;
  // Zero bytes are added after the JSON until block plus trailer fill a
  // multiple of this (8 in shipped files; 1 adds none).
  std::size_t align = 8;
  std::uint16_t magic = kBlockMagic;
};

// Block plus trailer, ready to append to an executable.
std::string BuildConfigBlock(std::string_view json, const StampOptions& options = {});

}  // namespace config
