#include "results/signal/arguments.hpp"

#include <cmath>
#include <string>

#include "platform/numbers.hpp"

namespace morvik::signal {

std::string number_text(double value) {
    const double size = std::fabs(value);
    if (value == 0.0 || (size >= 1e-4 && size < 1e16)) return numbers::format_fixed(value);
    return numbers::format_shortest(value);
}

Result<void> require_positive(double value, std::string_view name) {
    if (value > 0.0 && std::isfinite(value)) return {};
    return make_error(ErrorKind::Usage, std::string(name) + " must be a positive number, got " + number_text(value));
}

Result<void> require_same_length(std::size_t nx, std::size_t ny, std::size_t nz) {
    if (nx == ny && ny == nz) return {};
    return make_error(ErrorKind::Usage, "x, y and z must have the same length, got " + std::to_string(nx) + ", " +
                                            std::to_string(ny) + " and " + std::to_string(nz));
}

}  // namespace morvik::signal
