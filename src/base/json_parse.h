// Parsing JSON that comes from outside the process (the appended
// configuration block, options, server answers, IPC packets, the index file).
// Nesting is limited while parsing: a value nested thousands of levels deep
// would later overflow the stack in the recursive copy or dump of it.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

inline constexpr int kMaxJsonDepth = 64;

// As nlohmann::json::parse(text, nullptr, allow_exceptions), and a value
// nested deeper than `max_depth` arrays or objects is a parse error (thrown,
// or a discarded value without exceptions).
nlohmann::json ParseJson(std::string_view text, bool allow_exceptions = true, int max_depth = kMaxJsonDepth);

}  // namespace base
