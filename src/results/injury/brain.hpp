// Rotational brain injury criteria from the head's angular kinematics.
#pragma once

#include <span>

namespace morvik::injury {

struct Axes {
    double x;
    double y;
    double z;
};

// BrIC: root sum of squares of each axis' peak |angular velocity| over its
// critical value. Channels are cut to the shortest.
double bric(std::span<const double> wx, std::span<const double> wy, std::span<const double> wz,
            Axes crit);

// uBRIC (exponent 2): per axis w* = peak |w| / crit_w and a* = peak |alpha| /
// crit_alpha combine as w* + (a* - w*) * exp(-a* / w*) (a* when w* is 0);
// the result is the root sum of squares of the three axis terms. Channels
// are cut to the shortest of all six.
double ubric(std::span<const double> wx, std::span<const double> wy, std::span<const double> wz,
             std::span<const double> ax, std::span<const double> ay, std::span<const double> az,
             Axes crit_w, Axes crit_a);

}  // namespace morvik::injury
