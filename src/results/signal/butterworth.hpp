// Digital Butterworth low- and high-pass filters in (b, a) form, designed the
// classical way: the analogue prototype's poles on the unit circle, scaled to
// the pre-warped cutoff (or inverted for a high-pass), mapped to the z-plane
// by the bilinear transform and multiplied out into polynomials. The numbers
// match the usual scientific-Python design so channels filtered here and
// there agree.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace morvik::signal {

struct TransferFunction {
    std::vector<double> b;
    std::vector<double> a;
};

// `btype` is "low" or "high"; cutoff and fs in the same unit (Hz). Fails with
// a value error for another btype, a cutoff <= 0 or at/above fs / 2.
Result<TransferFunction> butterworth_design(std::uint32_t order, double cutoff, double fs,
                                            std::string_view btype);

// Zero-phase Butterworth filtering of x into out (same size, distinct memory).
Result<void> butterworth_filter(std::span<const double> x, std::uint32_t order, double cutoff, double fs,
                                std::string_view btype, std::span<double> out);

}  // namespace morvik::signal
