#pragma once

#include <span>

namespace morvik::signal {

// Central differences inside, one-sided differences at the two ends, so the
// derivative has as many samples as the channel (one sample gives 0).
// out.size() == v.size(), distinct memory.
void differentiate(std::span<const double> v, double dt, std::span<double> out);

}  // namespace morvik::signal
