// MD5 digests as lower-case hexadecimal text (the archives' and the
// configuration block's check sums). Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base {

std::string Md5Hex(std::string_view data);
// Bytes as lower-case hexadecimal text, two digits each.
std::string HexLower(const unsigned char* bytes, std::size_t length);
// Streams the file; nullopt when it cannot be read to its end.
std::optional<std::string> Md5HexOfFile(const std::filesystem::path& path);

}  // namespace base
