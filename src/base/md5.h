// MD5 digests as lower-case hexadecimal text (the archives' and the
// configuration block's check sums). Thread-safe.
#pragma once

#include <cstddef>
#include "base/fs.h"
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace base {

std::string Md5Hex(std::string_view data);
// Bytes as lower-case hexadecimal text, two digits each.
std::string HexLower(const unsigned char* bytes, std::size_t length);
// Streams the file; nullopt when it cannot be read to its end.
std::optional<std::string> Md5HexOfFile(const base::fs::path& path);
// The digest of what `read` yields: it fills up to `size` bytes at `data`
// and returns how many, 0 at the end, or nullopt when reading failed (the
// digest is then nullopt too). For files read through a handle that was
// checked (platform/checked_write_win.h).
std::optional<std::string> Md5HexOfReader(
    const std::function<std::optional<std::size_t>(char* data, std::size_t size)>& read);

}  // namespace base
