#include "results/injury/severity.hpp"

#include <cmath>
#include <vector>

#include "results/signal/arguments.hpp"
#include "results/signal/trapezoid.hpp"

namespace morvik::injury {

Result<double> severity_index(std::span<const double> a, double dt) {
    if (auto ok = signal::require_positive(dt, "dt"); !ok) return std::move(ok).error();
    const std::size_t n = a.size();
    if (n < 2) return 0.0;
    std::vector<double> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = a[i];
        s[i] = v > 0.0 ? std::pow(v, 2.5) : 0.0;
    }
    signal::cumulative_trapezoid(s, dt, s);
    return s[n - 1];
}

}  // namespace morvik::injury
