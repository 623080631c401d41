// The 3 ms clip: the highest acceleration level that the channel stays at or
// above for a whole window (continuously, not cumulatively).
#pragma once

#include <span>

#include "platform/error.hpp"

namespace morvik::injury {

// Acceleration in g, dt and window in seconds. An empty channel gives 0; a
// channel no longer than the window gives its minimum. NaN samples are
// ignored. A dt that is not a positive number is a usage error.
Result<double> clip(std::span<const double> a, double dt, double window);

}  // namespace morvik::injury
