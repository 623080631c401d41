#include "results/injury/hic.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "results/signal/count.hpp"
#include "results/signal/trapezoid.hpp"

namespace morvik::injury {

namespace {

// Largest (v[j] - v0)^5 * r[j] over j < count, from `peak`. (V[j] - V[i])^5 /
// (j - i)^3 is HIC^2 * dt^3 for the interval, so comparing it avoids a root
// and a power per pair. Four lanes at a time; the arithmetic of each pair is
// the same in every lane and in the scalar tail, so the result does not
// depend on the instruction set the clone runs with. NaN never wins a
// comparison, so intervals touching a NaN sample are skipped.
__attribute__((target_clones("avx2", "default"))) double window_peak(const double* v, double v0,
                                                                        const double* r, std::size_t count,
                                                                        double peak) {
    typedef double v4 __attribute__((vector_size(32)));
    std::size_t j = 0;
    if (count >= 4) {
        v4 best = {peak, peak, peak, peak};
        const v4 base = {v0, v0, v0, v0};
        for (; j + 4 <= count; j += 4) {
            v4 d;
            v4 rr;
            __builtin_memcpy(&d, v + j, sizeof d);
            __builtin_memcpy(&rr, r + j, sizeof rr);
            d = d - base;
            const v4 d2 = d * d;
            const v4 q = d2 * d2 * d * rr;
            best = q > best ? q : best;
        }
        for (int k = 0; k < 4; ++k) {
            if (best[k] > peak) peak = best[k];
        }
    }
    for (; j < count; ++j) {
        const double d = v[j] - v0;
        const double d2 = d * d;
        const double q = d2 * d2 * d * r[j];
        if (q > peak) peak = q;
    }
    return peak;
}

}  // namespace

double hic(std::span<const double> a, double dt, double window) {
    const std::size_t n = a.size();
    if (n < 2 || !(dt > 0.0)) return 0.0;

    std::vector<double> v(n);
    signal::cumulative_trapezoid(a, dt, v);

    const std::uint64_t w = signal::round_count(window / dt);
    const std::size_t k_max = w == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(w, n - 1));

    // recip[m - 1] = 1 / m^3 for interval lengths m = 1 .. K.
    std::vector<double> recip(k_max);
    for (std::size_t m = 1; m <= k_max; ++m) {
        const double md = static_cast<double>(m);
        recip[m - 1] = 1.0 / (md * md * md);
    }

    double peak = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const std::size_t count = std::min(n - 1 - i, k_max);
        peak = window_peak(v.data() + i + 1, v[i], recip.data(), count, peak);
    }
    if (!(peak > 0.0)) return 0.0;
    return std::sqrt(peak / (dt * dt * dt));
}

}  // namespace morvik::injury
