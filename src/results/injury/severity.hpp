// Gadd severity index: the integral of a^2.5 over the pulse (positive
// acceleration only).
#pragma once

#include <span>

#include "platform/error.hpp"

namespace morvik::injury {

// Acceleration in g, dt in seconds; fewer than two samples give 0, a dt that
// is not a positive number is a usage error. Negative and NaN samples count
// as 0.
Result<double> severity_index(std::span<const double> a, double dt);

}  // namespace morvik::injury
