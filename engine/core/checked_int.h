#pragma once
// The one conversion from a JSON number to a whole number. A cast of a double outside
// the range of the integer type is undefined behaviour, and numbers from outside
// ("1e300", "10000000000000000000") reach such casts; header only, so the local cloud
// converts by the same rule.

#include <cmath>
#include <cstdint>
#include <optional>

namespace eng {

// d truncated toward zero; nullopt when d is NaN or its whole part lies outside int64.
inline std::optional<int64_t> checkedInt(double d) {
    if (std::isnan(d)) return std::nullopt;
    // 2^63 is exact as a double; every double below it truncates into range.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
    return static_cast<int64_t>(d);
}

}  // namespace eng
