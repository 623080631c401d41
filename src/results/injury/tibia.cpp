#include "results/injury/tibia.hpp"

#include <algorithm>
#include <cmath>

#include "results/injury/peak.hpp"

namespace morvik::injury {

double tibia_index(std::span<const double> mx, std::span<const double> my, std::span<const double> fz,
                   double critical_bending_moment, double critical_compression_force) {
    const std::size_t n = std::min({mx.size(), my.size(), fz.size()});
    double peak = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double moment = std::sqrt(my[i] * my[i] + mx[i] * mx[i]);
        raise_peak(peak, std::fabs(fz[i] / critical_compression_force) + std::fabs(moment / critical_bending_moment));
    }
    return peak;
}

}  // namespace morvik::injury
