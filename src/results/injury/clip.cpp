#include "results/injury/clip.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "results/signal/arguments.hpp"
#include "results/signal/count.hpp"

namespace morvik::injury {

Result<double> clip(std::span<const double> a, double dt, double window) {
    if (auto ok = signal::require_positive(dt, "dt"); !ok) return std::move(ok).error();
    const std::size_t n = a.size();
    if (n == 0) return 0.0;
    const std::uint64_t j = signal::round_count(window / dt);
    const std::uint64_t k = std::max<std::uint64_t>(j, 1);

    // Each window's minimum over its non-NaN samples; windows holding only
    // NaN have none. When no window has a value the channel carries no
    // figure and 0 is returned, like the other degenerate inputs.
    bool found = false;
    double best = 0.0;
    auto consider = [&](double m) {
        if (!found || m > best) best = m;
        found = true;
    };

    if (k >= n) {
        double lo = 0.0;
        bool any = false;
        for (const double v : a) {
            if (std::isnan(v)) continue;
            if (!any || v < lo) lo = v;
            any = true;
        }
        return any ? lo : 0.0;
    }

    // Sliding-window minimum with a monotonic queue of indices: values along
    // the queue strictly increase, so its front is the window's minimum and
    // every index enters and leaves once (O(n)). NaN samples never enter.
    std::vector<std::size_t> queue(n);
    std::size_t head = 0;
    std::size_t tail = 0;
    for (std::size_t l = 0; l < n; ++l) {
        const double v = a[l];
        if (!std::isnan(v)) {
            while (tail > head && a[queue[tail - 1]] >= v) --tail;
            queue[tail++] = l;
        }
        while (tail > head && queue[head] + k <= l) ++head;
        if (l + 1 >= k && tail > head) consider(a[queue[head]]);
    }
    return found ? best : 0.0;
}

}  // namespace morvik::injury
