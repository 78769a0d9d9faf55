// Inflating a zlib or gzip stream held in memory (the header tells which):
// the unpacking library is stored deflated in the installer's resources, and
// the telemetry service answers gzip. Pure, thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The inflated bytes of the one stream `in` holds; nothing when it is not a
// whole zlib or gzip stream, or when it inflates past `max_out` bytes.
std::optional<std::string> Inflate(std::string_view in, std::size_t max_out);

}  // namespace base
