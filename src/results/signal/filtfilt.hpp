// Zero-phase filtering: a (b, a) filter run forward over the channel and then
// backward over the result, so the phase shifts cancel and the gain squares.
// The channel is extended at both ends by odd reflection about its end
// samples (min(n - 1, 3 * L) samples, L = max(len b, len a)), and each pass
// starts from the filter's steady state for its first sample, so a constant
// channel comes out unchanged instead of ringing up from zero.
#pragma once

#include <span>

#include "platform/error.hpp"

namespace morvik::signal {

// Fails (value error) when `a` is not a usable denominator: empty, or a[0]
// zero, which would leave the recursion undefined.
Result<void> check_denominator(std::span<const double> a);

// Filters x forward and backward with (b, a) into out (out.size() == x.size(),
// distinct memory). A channel of at most one sample is copied unchanged; a
// filter of one coefficient is a pure gain b[0] / a[0], applied twice.
Result<void> filtfilt(std::span<const double> b, std::span<const double> a, std::span<const double> x,
                      std::span<double> out);

}  // namespace morvik::signal
