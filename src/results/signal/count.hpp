// Sample counts derived from times: a non-negative real turned into a count
// without undefined behaviour, whatever the caller passed (NaN, negative,
// huge). Used for window lengths and resampled sizes.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace morvik::signal {

// Truncates toward zero; negative and NaN give 0, values past the 64-bit
// range give its maximum.
inline std::uint64_t to_count(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// Nearest count, halves away from zero (window / dt).
inline std::uint64_t round_count(double v) { return to_count(std::round(v)); }

}  // namespace morvik::signal
