#include "results/signal/sampling.hpp"

#include <cmath>
#include <limits>

#include "results/signal/arguments.hpp"
#include "results/signal/count.hpp"

namespace morvik::signal {

std::size_t decimate_size(std::size_t n, std::uint64_t factor) {
    if (factor <= 1 || n == 0) return n;
    return (n - 1) / factor + 1;
}

void decimate(std::span<const double> v, std::uint64_t factor, std::span<double> out) {
    const std::uint64_t step = factor <= 1 ? 1 : factor;
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = v[k * step];
}

Result<void> check_intervals(double dt_in, double dt_out) {
    if (auto ok = require_positive(dt_in, "dt_in"); !ok) return ok;
    return require_positive(dt_out, "dt_out");
}

std::size_t resample_size(std::size_t n, double dt_in, double dt_out) {
    if (!(dt_in > 0.0) || !(dt_out > 0.0) || n == 0) return 0;
    if (n == 1) return 1;
    const double span = static_cast<double>(n - 1) * dt_in;
    std::uint64_t m = to_count(std::floor(span / dt_out));
    // The next grid point, if rounding alone put it past the span. Its
    // interpolation position comes out at most a few ulps past the last
    // sample, which then gives the last sample itself.
    constexpr double kSlack = 1.0 + 4.0 * std::numeric_limits<double>::epsilon();
    if (m < (std::uint64_t{1} << 53) && static_cast<double>(m + 1) * dt_out <= span * kSlack) ++m;
    // A grid too fine to hold is reported to the caller as an allocation
    // failure rather than wrapped around.
    if (m >= std::numeric_limits<std::size_t>::max() / sizeof(double)) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(m) + 1;
}

void resample_linear(std::span<const double> v, double dt_in, double dt_out, std::span<double> out) {
    const std::size_t n = v.size();
    if (out.empty()) return;
    if (n == 1) {
        out[0] = v[0];
        return;
    }
    for (std::size_t k = 0; k < out.size(); ++k) {
        // k = 0 is the first sample exactly, even for an infinite dt_out.
        const double u = k == 0 ? 0.0 : (static_cast<double>(k) * dt_out) / dt_in;
        const double fi = std::floor(u);
        const std::uint64_t i = to_count(fi);
        const double f = u - fi;
        out[k] = i < n - 1 ? f * v[i + 1] + (1.0 - f) * v[i] : v[n - 1];
    }
}

}  // namespace morvik::signal
