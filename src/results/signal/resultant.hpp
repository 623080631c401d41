#pragma once

#include <cstddef>
#include <span>

namespace morvik::signal {

// Length of the resultant: the shortest of the three components.
std::size_t resultant_size(std::size_t nx, std::size_t ny, std::size_t nz);

// out[i] = sqrt(z^2 + (y^2 + x^2)) for i < out.size() (== resultant_size).
void resultant(std::span<const double> x, std::span<const double> y, std::span<const double> z,
               std::span<double> out);

}  // namespace morvik::signal
