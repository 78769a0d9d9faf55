// Hashes of a downloaded file, as lower-case hexadecimal text: 0 MD5,
// 1 CRC-32 (IEEE, eight digits), 2 SHA-1 (CSHA1), 3 SHA-256. The file is read
// in 1024-byte blocks and hashing gives up as soon as `stop` says so.
#pragma once

#include <cstdint>
#include "base/fs.h"
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varlo {

enum HashType : std::int32_t { kHashMd5 = 0, kHashCrc32 = 1, kHashSha1 = 2, kHashSha256 = 3 };

// SHA-1 as a class of its own: the downloader's name for it.
class CSHA1 {
 public:
  CSHA1();
  ~CSHA1();
  CSHA1(const CSHA1&) = delete;
  CSHA1& operator=(const CSHA1&) = delete;
  void Update(const void* data, std::size_t length);
  std::string FinalHex();

 private:
  struct State;
  State* state_;
};

// nullopt on an unknown type, a read error or a stop.
std::optional<std::string> HashFile(const base::fs::path& path, std::int32_t hash_type,
                                    const std::function<bool()>& stop = {});
std::optional<std::string> HashBytes(std::string_view bytes, std::int32_t hash_type);

}  // namespace varlo
