// Peaks as the criteria read them: the largest value with NaN samples
// skipped (a dropped-out sample must not hide or fake a peak).
#pragma once

#include <cmath>
#include <span>

namespace morvik::injury {

// Folds v into the running peak; NaN leaves it as it is.
inline void raise_peak(double& peak, double v) {
    if (v > peak) peak = v;
}

// The largest |x|, from 0.
inline double peak_magnitude(std::span<const double> x) {
    double peak = 0.0;
    for (const double v : x) raise_peak(peak, std::fabs(v));
    return peak;
}

}  // namespace morvik::injury
