// Viscous criterion: the peak of (scaled) compression ratio times
// compression velocity, for chest deflection.
#pragma once

#include <span>

#include "platform/error.hpp"

namespace morvik::injury {

// y: deflection in metres; velocity from the fourth-order central difference,
// so the first and last two samples get none. Fewer than five samples or a
// zero deformation constant give 0; a dt that is not a positive number is a
// usage error.
Result<double> vc(std::span<const double> y, double dt, double scaling_factor, double deformation_constant);

}  // namespace morvik::injury
