#include "results/injury/hic.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "results/signal/count.hpp"
#include "results/signal/trapezoid.hpp"

namespace morvik::injury {

namespace {

// The interval search. For every start i and every end j up to K samples
// later, q = (V[j] - V[i])^5 * recip[j - i - 1], where recip holds 1 / m^3;
// q is HIC^2 * dt^3 for that interval, so comparing q avoids a root and a
// power per pair. The pairs are independent, so the end points run in SIMD
// lanes; every lane (and the scalar tail) evaluates q with the same
// operations in the same order and a maximum does not depend on the order
// of its operands, so the result is bit-identical whichever instruction set
// runs. NaN never wins a comparison: intervals touching a NaN are skipped.
template <class Vec, std::size_t Lanes>
__attribute__((always_inline)) inline double search(const double* v, std::size_t n, const double* recip,
                                                    std::size_t k_max) {
    constexpr std::size_t step = 4 * Lanes;
    double peak = 0.0;
    Vec best[4] = {};
    auto lane = [](Vec& b, const double* ends, const double* r, const Vec& base) __attribute__((always_inline)) {
        Vec d;
        Vec rr;
        __builtin_memcpy(&d, ends, sizeof d);
        __builtin_memcpy(&rr, r, sizeof rr);
        d = d - base;
        const Vec d2 = d * d;
        const Vec q = d2 * d2 * d * rr;
        b = q > b ? q : b;
    };
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const std::size_t count = std::min(n - 1 - i, k_max);
        const double* ends = v + i + 1;
        const double v0 = v[i];
        const Vec base = v0 - Vec{};
        std::size_t j = 0;
        for (; j + step <= count; j += step) {
            lane(best[0], ends + j, recip + j, base);
            lane(best[1], ends + j + Lanes, recip + j + Lanes, base);
            lane(best[2], ends + j + 2 * Lanes, recip + j + 2 * Lanes, base);
            lane(best[3], ends + j + 3 * Lanes, recip + j + 3 * Lanes, base);
        }
        for (; j + Lanes <= count; j += Lanes) lane(best[0], ends + j, recip + j, base);
        for (; j < count; ++j) {
            const double d = ends[j] - v0;
            const double d2 = d * d;
            const double q = d2 * d2 * d * recip[j];
            if (q > peak) peak = q;
        }
    }
    for (const Vec& b : best) {
        for (std::size_t k = 0; k < Lanes; ++k) {
            if (b[k] > peak) peak = b[k];
        }
    }
    return peak;
}

typedef double Vec2 __attribute__((vector_size(16)));
typedef double Vec4 __attribute__((vector_size(32)));

double search_base(const double* v, std::size_t n, const double* r, std::size_t k) {
    return search<Vec2, 2>(v, n, r, k);
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) double search_avx2(const double* v, std::size_t n, const double* r, std::size_t k) {
    return search<Vec4, 4>(v, n, r, k);
}
#endif

// AVX2 where the processor has it (wider vectors measured no faster: the
// multiplies, not the lane count, bound the loop), else the SSE2 baseline.
double search_best(const double* v, std::size_t n, const double* r, std::size_t k) {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return search_avx2(v, n, r, k);
#endif
    return search_base(v, n, r, k);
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

    const double peak = search_best(v.data(), n, recip.data(), k_max);
    if (!(peak > 0.0)) return 0.0;
    return std::sqrt(peak / (dt * dt * dt));
}

}  // namespace morvik::injury
