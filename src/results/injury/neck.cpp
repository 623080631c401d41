#include "results/injury/neck.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "results/injury/peak.hpp"
#include "results/signal/arguments.hpp"
#include "results/signal/trapezoid.hpp"

namespace morvik::injury {

double nij(std::span<const double> fx, std::span<const double> fz, std::span<const double> my, double distance,
           NijCriticals crit) {
    const std::size_t n = std::min({fx.size(), fz.size(), my.size()});
    double peak = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double m = my[i] - fx[i] * distance;
        const double f = fz[i];
        const double v = m / (m > 0.0 ? crit.myc_fl : crit.myc_ex) + f / (f <= 0.0 ? crit.fzc_co : crit.fzc_te);
        raise_peak(peak, v);
    }
    return peak;
}

Result<double> nic(std::span<const double> a_t1, std::span<const double> a_head, double dt) {
    if (auto ok = signal::require_positive(dt, "dt"); !ok) return std::move(ok).error();
    const std::size_t n = std::min(a_t1.size(), a_head.size());
    if (n == 0) return 0.0;
    // The relative velocity integrates from the start: past a missing sample
    // it is unknown, and no later value could be trusted.
    for (const auto& [name, channel] : {std::pair{"a_t1", a_t1}, std::pair{"a_head", a_head}}) {
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isnan(channel[i]))
                return make_error(ErrorKind::Usage, std::string(name) + "[" + std::to_string(i) +
                                                        "] is NaN: NIC integrates from the start, so every "
                                                        "later value would be unknown");
        }
    }
    // One scratch series: the relative acceleration, integrated in place; the
    // acceleration itself is recomputed from the inputs for the sum.
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = a_t1[i] - a_head[i];
    signal::cumulative_trapezoid(v, dt, v);
    double peak = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) raise_peak(peak, v[i] * v[i] + 0.2 * (a_t1[i] - a_head[i]));
    return peak;
}

}  // namespace morvik::injury
