// Changing a channel's sample interval. Neither function filters: decimating
// or coarsening an unfiltered crash channel aliases its high frequencies, so
// callers low-pass (CFC) first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/error.hpp"

namespace morvik::signal {

// Samples 0, factor, 2 * factor, ...; factor 0 or 1 keeps every sample.
std::size_t decimate_size(std::size_t n, std::uint64_t factor);
void decimate(std::span<const double> v, std::uint64_t factor, std::span<double> out);

// Linear interpolation onto the grid k * dt_out covering the input's span
// (n - 1) * dt_in. Both intervals must be positive finite numbers (a value
// error naming the argument otherwise). A grid point that lies on the end of
// the span in exact arithmetic counts even when the rounded quotient of the
// intervals falls a few ulps short of it (0.3 / 0.1 is 2.9999999999999996):
// points within 4 ulps of the span are in. An empty channel gives nothing.
Result<void> check_intervals(double dt_in, double dt_out);
std::size_t resample_size(std::size_t n, double dt_in, double dt_out);
void resample_linear(std::span<const double> v, double dt_in, double dt_out, std::span<double> out);

}  // namespace morvik::signal
