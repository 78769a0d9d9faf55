// Typed readers of JSON object members, shared by the parsers of outside
// input (install configuration, update information, resume index, the
// store's messages). Each parser keeps its own rules; these are the pieces
// they have in common.
//
// The throwing readers raise std::invalid_argument (missing, mistyped) or
// std::out_of_range (a number without an integer value of the type) with a
// "<key>: ..." text, which the parsers turn into their own log lines.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/number_cast.h"

namespace base {

// The member, or null when it is absent or `object` is no object.
const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view key);

// Present and exactly of the type, or nothing (a mistyped member included).
std::optional<std::string> StringIf(const nlohmann::json& object, std::string_view key);
std::optional<bool> BoolIf(const nlohmann::json& object, std::string_view key);
std::optional<std::int64_t> IntegerIf(const nlohmann::json& object, std::string_view key);

// Throwing: "<key>: missing", "<key>: type must be string, but is <type>".
const nlohmann::json& RequireMember(const nlohmann::json& object, const char* key);
std::string RequireString(const nlohmann::json& object, const char* key);

// Any JSON number as `Int`: a floating value truncated (7.9 is 7), refused
// when it has no integer value of the type; an integer outside the type is
// refused too (a negative one for an unsigned type: it would wrap).
template <typename Int>
Int NumberAs(const nlohmann::json& value, const char* key) {
  if (!value.is_number()) {
    throw std::invalid_argument(std::string(key) + ": type must be number, but is " + value.type_name());
  }
  std::optional<Int> n;
  if (value.is_number_float()) {
    n = TruncateToInt<Int>(value.get<double>());
  } else if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) n = static_cast<Int>(u);
  } else {
    const auto i = value.get<std::int64_t>();
    if (!(i < 0 && !std::numeric_limits<Int>::is_signed) &&
        (i < 0 ? i >= static_cast<std::int64_t>(std::numeric_limits<Int>::min())
               : static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))) {
      n = static_cast<Int>(i);
    }
  }
  if (!n) throw std::out_of_range(std::string(key) + ": number out of range");
  return *n;
}

template <typename Int>
Int RequireNumber(const nlohmann::json& object, const char* key) {
  return NumberAs<Int>(RequireMember(object, key), key);
}

}  // namespace base
