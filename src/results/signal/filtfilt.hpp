// Zero-phase filtering: a filter run forward over the channel and then
// backward over the result, so the phase shifts cancel and the gain squares.
// The channel is extended at both ends by odd reflection about its end
// samples (at most n - 1 samples, else three per filter tap), and each pass
// starts from the filter's steady state for its first sample, so a constant
// channel comes out unchanged instead of ringing up from zero.
//
// Two forms of filter: numerator and denominator (b, a), as scipy.signal's
// filtfilt takes them, and a cascade of second-order sections, as its
// sosfiltfilt does. The cascade is what sharp filters need: multiplied out,
// the coefficients of an order-6 low-pass at 1/1000 of the sampling rate
// lose all their digits to rounding.
#pragma once

#include <span>

#include "platform/error.hpp"

namespace morvik::signal {

// Fails (value error) when `a` is not a usable denominator: empty, or a[0]
// zero, which would leave the recursion undefined.
Result<void> check_denominator(std::span<const double> a);

// Filters x forward and backward with (b, a) into out (out.size() == x.size(),
// distinct memory), padded by min(n - 1, 3 * max(len b, len a)) samples. A
// channel of at most one sample is copied unchanged; a filter of one
// coefficient is a pure gain b[0] / a[0], applied twice. A filter whose
// coefficients of a sum to 0 (a pole at z = 1) has no steady state: a value
// error.
Result<void> filtfilt(std::span<const double> b, std::span<const double> a, std::span<const double> x,
                      std::span<double> out);

// One second-order section, a0 = 1: y = b0 x + z0; z0 = b1 x - a1 y + z1;
// z1 = b2 x - a2 y. A first-order section has b2 = a2 = 0.
struct Section {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
};

// The padding at each end: three samples per tap of the equivalent (b, a)
// filter (three times the order plus one for a Butterworth design).
std::size_t cascade_padding(std::span<const Section> sections);

// Filters x forward and backward through the sections in order into out
// (same size, distinct memory), padded by min(n - 1, cascade_padding), each
// section starting from its steady state. No section may have a pole at
// z = 1 (1 + a1 + a2 == 0); the caller designs them.
void filtfilt_cascade(std::span<const Section> sections, std::span<const double> x, std::span<double> out);

}  // namespace morvik::signal
