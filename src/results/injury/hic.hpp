// Head Injury Criterion: the largest (t2 - t1) * (mean acceleration over
// [t1, t2])^2.5 over all intervals no longer than the window (15 or 36 ms).
#pragma once

#include <span>

#include "platform/error.hpp"

namespace morvik::injury {

// Acceleration in g, dt and window in seconds. Fewer than two samples give
// 0; a dt that is not a positive number is a usage error. Intervals that
// hold a NaN sample do not count; every other interval does, before and
// after the NaN alike.
Result<double> hic(std::span<const double> a, double dt, double window);

}  // namespace morvik::injury
