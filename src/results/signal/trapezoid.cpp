#include "results/signal/trapezoid.hpp"

namespace morvik::signal {

void cumulative_trapezoid(std::span<const double> v, double dt, std::span<double> out) {
    const std::size_t n = v.size();
    if (n == 0) return;
    // The previous sample is carried in a register so that writing out[i]
    // never clobbers an input that is still to be read when out aliases v.
    double prev = v[0];
    double acc = 0.0;
    out[0] = 0.0;
    for (std::size_t i = 1; i < n; ++i) {
        const double cur = v[i];
        acc = acc + ((prev + cur) * dt) * 0.5;
        out[i] = acc;
        prev = cur;
    }
}

}  // namespace morvik::signal
