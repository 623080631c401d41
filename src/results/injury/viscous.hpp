// Viscous criterion: the peak of (scaled) compression ratio times
// compression velocity, for chest deflection.
#pragma once

#include <span>

namespace morvik::injury {

// y: deflection in metres; velocity from the fourth-order central difference,
// so the first and last two samples get none. Fewer than five samples, a
// non-positive dt or a zero deformation constant give 0.
double vc(std::span<const double> y, double dt, double scaling_factor, double deformation_constant);

}  // namespace morvik::injury
