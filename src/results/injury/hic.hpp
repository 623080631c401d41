// Head Injury Criterion: the largest (t2 - t1) * (mean acceleration over
// [t1, t2])^2.5 over all intervals no longer than the window (15 or 36 ms).
#pragma once

#include <span>

namespace morvik::injury {

// Acceleration in g, dt and window in seconds. Fewer than two samples or a
// non-positive dt give 0.
double hic(std::span<const double> a, double dt, double window);

}  // namespace morvik::injury
