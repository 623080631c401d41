// Tibia Index: axial force and resultant bending moment, each over its
// critical value, summed per sample.
#pragma once

#include <span>

namespace morvik::injury {

// Moments in N m, force in N; the peak from 0; channels cut to the shortest.
double tibia_index(std::span<const double> mx, std::span<const double> my, std::span<const double> fz,
                   double critical_bending_moment, double critical_compression_force);

}  // namespace morvik::injury
