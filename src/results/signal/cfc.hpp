// The SAE J211 channel-frequency-class filter: a second-order Butterworth-like
// low-pass whose corner sits at 2.0775 times the class (CFC 60, 180, 600,
// 1000), designed by the bilinear transform and run forward and backward.
#pragma once

#include <array>
#include <span>

#include "platform/error.hpp"

namespace morvik::signal {

struct SecondOrder {
    std::array<double, 3> b;
    std::array<double, 3> a;
};

// Coefficients for class `cfc` at sample interval `dt` (seconds). Nothing is
// checked here: cfc_filter checks its arguments first.
SecondOrder cfc_coefficients(double cfc, double dt);

// Whether a class can be filtered at an interval: both positive, and the
// filter's pre-warped design frequency 2.0775 * cfc below half the sampling
// rate (beyond it the design's tangent wraps round and the "filter" is
// nonsense). A usage error naming the argument otherwise.
Result<void> check_cfc(double cfc, double dt);

// Zero-phase CFC filtering of x into out (same size, distinct memory), after
// check_cfc.
Result<void> cfc_filter(std::span<const double> x, double cfc, double dt, std::span<double> out);

}  // namespace morvik::signal
