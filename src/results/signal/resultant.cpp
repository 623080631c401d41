#include "results/signal/resultant.hpp"

#include <algorithm>
#include <cmath>

namespace morvik::signal {

std::size_t resultant_size(std::size_t nx, std::size_t ny, std::size_t nz) { return std::min({nx, ny, nz}); }

void resultant(std::span<const double> x, std::span<const double> y, std::span<const double> z,
               std::span<double> out) {
    // Summed z first, then y + x: the order the reference figures use, kept so
    // that results agree to the last bit.
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = std::sqrt(z[i] * z[i] + (y[i] * y[i] + x[i] * x[i]));
    }
}

}  // namespace morvik::signal
