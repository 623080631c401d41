// The SAE J211 channel-frequency-class filter: a second-order Butterworth-like
// low-pass whose corner sits at 2.0775 times the class (CFC 60, 180, 600,
// 1000), designed by the bilinear transform and run forward and backward.
#pragma once

#include <array>
#include <span>

namespace morvik::signal {

struct SecondOrder {
    std::array<double, 3> b;
    std::array<double, 3> a;
};

// Coefficients for class `cfc` at sample interval `dt` (seconds). Nothing is
// checked: any positive class works and nonsense gives nonsense numbers.
SecondOrder cfc_coefficients(double cfc, double dt);

// Zero-phase CFC filtering of x into out (same size, distinct memory).
void cfc_filter(std::span<const double> x, double cfc, double dt, std::span<double> out);

}  // namespace morvik::signal
