// Gadd severity index: the integral of a^2.5 over the pulse (positive
// acceleration only).
#pragma once

#include <span>

namespace morvik::injury {

// Acceleration in g, dt in seconds; fewer than two samples or a non-positive
// dt give 0. Negative and NaN samples count as 0.
double severity_index(std::span<const double> a, double dt);

}  // namespace morvik::injury
