#include "results/injury/viscous.hpp"

#include <limits>

#include "results/injury/peak.hpp"
#include "results/signal/arguments.hpp"

namespace morvik::injury {

Result<double> vc(std::span<const double> y, double dt, double scaling_factor, double deformation_constant) {
    if (auto ok = signal::require_positive(dt, "dt"); !ok) return std::move(ok).error();
    const std::size_t n = y.size();
    if (deformation_constant == 0.0 || n < 5) return 0.0;
    const double denom = 12.0 * dt;
    // From -inf: a chest that only extends has a negative VC, and that is
    // the figure to report, not 0.
    double peak = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 2; i + 2 < n; ++i) {
        const double v = (8.0 * (y[i + 1] - y[i - 1]) - (y[i + 2] - y[i - 2])) / denom;
        raise_peak(peak, scaling_factor * (y[i] / deformation_constant) * v);
    }
    return peak;
}

}  // namespace morvik::injury
