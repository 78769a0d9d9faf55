// Truncating a floating-point value to an integer type, the way JSON numbers
// like 7.9 become 7 in integer members; nullopt when the value is not finite
// or its integer part does not fit (a plain cast would be undefined).
#pragma once

#include <cmath>
#include <limits>
#include <optional>

namespace base {

template <typename Int>
std::optional<Int> TruncateToInt(double value) {
  const double whole = std::trunc(value);
  if (!std::isfinite(whole) || whole < static_cast<double>(std::numeric_limits<Int>::min()) ||
      whole >= static_cast<double>(std::numeric_limits<Int>::max()) + 1.0) {
    return std::nullopt;
  }
  return static_cast<Int>(whole);
}

}  // namespace base
