#include "results/injury/hic.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>


#include "results/signal/arguments.hpp"
#include "results/signal/count.hpp"
#include "results/signal/trapezoid.hpp"

namespace morvik::injury {

namespace {

// The interval search. For every start i and every end j up to K samples
// later, q = (V[j] - V[i])^5 * recip[m - 1] with m = j - i and recip[m - 1] =
// 1 / m^3; q is HIC^2 * dt^3 for that interval, so the search compares q and
// takes one root at the end. The result is the exhaustive maximum of q, bit
// for bit; it is only found without visiting most pairs:
//
// - Screening. For d = V[j] - V[i] > 0, q grows with p = d * m^(-3/5) (q =
//   p^5 in exact arithmetic), and p costs one multiply instead of four. A
//   pair is evaluated exactly only when p exceeds the p of the best pair so
//   far lowered by a relative margin of 1e-9, far above the few ulps by
//   which p^5 and q can disagree: any pair whose q could beat the best
//   passes, so skipping the others changes nothing.
// - Blocks. The ends are grouped in aligned blocks of kBlock samples with
//   the largest V of each block precomputed. (max V - V[i]) * m_min^(-3/5)
//   bounds p for every end of the block; rounding is monotonic, so the
//   computed bound is never below a computed p, and a block whose bound
//   does not pass the screen is skipped whole.
// - A coarse first pass over every few starts, so that the screen is tight
//   from the beginning. The maximum does not depend on the visiting order.
//
// The search runs over stretches without NaN samples (see hic), so every
// value it compares is a number.
constexpr std::size_t kBlock = 16;
constexpr double kScreenMargin = 1.0 - 1e-9;

struct Search {
    const double* v;       // cumulative integral, n samples
    std::size_t n;
    const double* recip;   // [m - 1] = 1 / m^3
    const double* screen;  // [m - 1] = m^(-3/5)
    const double* block_max;  // [k] = max of v over [k * kBlock, (k + 1) * kBlock)
    std::size_t k_max;

    double best = 0.0;  // largest q so far
    double thr = 0.0;   // screen threshold: p of that pair, lowered by the margin

    void pair(std::size_t i, std::size_t j) {
        const std::size_t m = j - i;
        const double d = v[j] - v[i];
        if (!(d * screen[m - 1] > thr)) return;
        const double d2 = d * d;
        const double q = d2 * d2 * d * recip[m - 1];
        if (q > best) {
            best = q;
            thr = d * screen[m - 1] * kScreenMargin;
        }
    }

    void row(std::size_t i) {
        const double v0 = v[i];
        const std::size_t last = std::min(n - 1, i + k_max);
        std::size_t j = i + 1;
        while (j <= last) {
            const std::size_t k = j / kBlock;
            const std::size_t block_end = std::min((k + 1) * kBlock - 1, last);
            if ((block_max[k] - v0) * screen[j - i - 1] > thr) {
                for (std::size_t e = j; e <= block_end; ++e) pair(i, e);
            }
            j = block_end + 1;
        }
    }

    double run() {
        const std::size_t stride = std::max<std::size_t>(k_max / 16, 1);
        if (stride > 1) {
            for (std::size_t i = 0; i + 1 < n; i += stride) row(i);
        }
        for (std::size_t i = 0; i + 1 < n; ++i) row(i);
        return best;
    }
};

// The search over one stretch of samples without NaN: the largest q of its
// intervals of up to `w` samples.
double peak_of(std::span<const double> a, double dt, std::uint64_t w) {
    const std::size_t n = a.size();
    std::vector<double> v(n);
    signal::cumulative_trapezoid(a, dt, v);

    const std::size_t k_max = w == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(w, n - 1));

    // Indexed by m - 1 for interval lengths m = 1 .. K, then the block maxima.
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<double> scratch(2 * k_max + blocks);
    double* recip = scratch.data();
    double* screen = recip + k_max;
    double* block_max = screen + k_max;
    for (std::size_t m = 1; m <= k_max; ++m) {
        const double md = static_cast<double>(m);
        recip[m - 1] = 1.0 / (md * md * md);
        screen[m - 1] = std::pow(md, -0.6);
    }
    for (std::size_t k = 0; k < blocks; ++k) {
        double hi = -std::numeric_limits<double>::infinity();
        for (std::size_t e = k * kBlock; e < std::min(n, (k + 1) * kBlock); ++e) {
            if (v[e] > hi) hi = v[e];
        }
        block_max[k] = hi;
    }

    Search search{v.data(), n, recip, screen, block_max, k_max};
    return search.run();
}

}  // namespace

Result<double> hic(std::span<const double> a, double dt, double window) {
    if (auto ok = signal::require_positive(dt, "dt"); !ok) return std::move(ok).error();
    if (a.size() < 2) return 0.0;
    const std::uint64_t w = signal::round_count(window / dt);

    // A NaN sample (a dropped-out channel) spoils exactly the intervals that
    // hold it: the running integral would carry it into every later one, so
    // the stretches between NaN samples are searched one by one instead.
    double peak = 0.0;
    std::size_t begin = 0;
    while (begin < a.size()) {
        std::size_t end = begin;
        while (end < a.size() && !std::isnan(a[end])) ++end;
        if (end - begin >= 2) peak = std::max(peak, peak_of(a.subspan(begin, end - begin), dt, w));
        begin = end + 1;
    }
    if (!(peak > 0.0)) return 0.0;
    return std::sqrt(peak / (dt * dt * dt));
}

}  // namespace morvik::injury
