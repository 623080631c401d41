// Digital Butterworth low- and high-pass filters as cascades of second-order
// sections, designed the classical way: the analogue prototype's poles on
// the unit circle, taken in conjugate pairs, each pair mapped to the z-plane
// by the bilinear transform at the pre-warped cutoff. The filter is the one
// scipy.signal.butter(order, cutoff, btype, fs=fs, output='sos') describes,
// so channels filtered here and there agree; the sections keep it exact
// where the multiplied-out (b, a) form breaks down (high orders, cutoffs far
// below the sampling rate, which is where solver histories live).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "results/signal/filtfilt.hpp"

namespace morvik::signal {

// Orders above this are refused: no crash-test filter comes near it, and a
// cascade of this many sections still costs little.
inline constexpr std::uint32_t kMaxButterworthOrder = 64;

// `btype` is "low" or "high"; cutoff and fs in the same unit (Hz). Fails with
// a value error for another btype, a cutoff <= 0 or at/above fs / 2, or an
// order above kMaxButterworthOrder. Sections with the most damped poles come
// first; each has unit gain in its pass band (at z = 1 for a low-pass, at
// z = -1 for a high-pass), exactly as its coefficients stand. Order 0 gives no
// section.
Result<std::vector<Section>> butterworth_sections(std::uint32_t order, double cutoff, double fs, std::string_view btype);

// Zero-phase Butterworth filtering of x into out (same size, distinct memory).
Result<void> butterworth_filter(std::span<const double> x, std::uint32_t order, double cutoff, double fs,
                                std::string_view btype, std::span<double> out);

}  // namespace morvik::signal
