#include "results/signal/derivative.hpp"

namespace morvik::signal {

void differentiate(std::span<const double> v, double dt, std::span<double> out) {
    const std::size_t n = v.size();
    if (n == 0) return;
    if (n == 1) {
        out[0] = 0.0;
        return;
    }
    const double two_dt = dt + dt;
    out[0] = (v[1] - v[0]) / dt;
    for (std::size_t i = 1; i + 1 < n; ++i) out[i] = (v[i + 1] - v[i - 1]) / two_dt;
    out[n - 1] = (v[n - 1] - v[n - 2]) / dt;
}

}  // namespace morvik::signal
