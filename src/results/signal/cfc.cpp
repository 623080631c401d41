#include "results/signal/cfc.hpp"

#include <cmath>
#include <numbers>

#include "results/signal/arguments.hpp"
#include "results/signal/filtfilt.hpp"

namespace morvik::signal {

SecondOrder cfc_coefficients(double cfc, double dt) {
    constexpr double two_pi = 2.0 * std::numbers::pi;
    constexpr double sqrt2 = std::numbers::sqrt2;
    // Pre-warped design frequency: tan(wd * dt / 2) with wd = 2 pi * 2.0775 * CFC.
    const double wa = std::tan(cfc * two_pi * 2.0775 * dt * 0.5);
    const double wa2 = wa * wa;
    const double t = 1.0 + sqrt2 * wa + wa2;
    SecondOrder f;
    f.b = {wa2 / t, 2.0 * wa2 / t, wa2 / t};
    f.a = {1.0, 2.0 * (wa2 - 1.0) / t, (1.0 - sqrt2 * wa + wa2) / t};
    return f;
}

Result<void> check_cfc(double cfc, double dt) {
    if (auto ok = require_positive(cfc, "cfc"); !ok) return ok;
    if (auto ok = require_positive(dt, "dt"); !ok) return ok;
    // tan(pi * 2.0775 * cfc * dt) must stay on its first branch.
    if (cfc * 2.0775 * dt < 0.5) return {};
    return make_error(ErrorKind::Usage, "cfc " + number_text(cfc) + " is too high for dt " + number_text(dt) +
                                            ": the filter needs 2.0775 * cfc below half the sampling rate, so "
                                            "cfc < " + number_text(0.5 / (2.0775 * dt)));
}

Result<void> cfc_filter(std::span<const double> x, double cfc, double dt, std::span<double> out) {
    if (auto ok = check_cfc(cfc, dt); !ok) return ok;
    const SecondOrder f = cfc_coefficients(cfc, dt);
    // a[0] is 1, so the filter is always valid.
    (void)filtfilt(f.b, f.a, x, out);
    return {};
}

}  // namespace morvik::signal
