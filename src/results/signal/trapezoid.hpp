// The cumulative trapezoidal integral of a sampled channel. It is the one
// integrator of the module: `integrate` exposes it and the injury criteria
// (severity index, NIC, HIC) build on it, so every figure integrates alike.
#pragma once

#include <span>

namespace morvik::signal {

// out[0] = 0; out[i] = out[i-1] + ((v[i-1] + v[i]) * dt) * 0.5.
// `out` must have v.size() elements and may be the same memory as `v`, which
// lets callers integrate a scratch series in place.
void cumulative_trapezoid(std::span<const double> v, double dt, std::span<double> out);

}  // namespace morvik::signal
