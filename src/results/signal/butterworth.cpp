#include "results/signal/butterworth.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "platform/numbers.hpp"

namespace morvik::signal {

namespace {

Error illegal(std::string text) { return make_error(ErrorKind::Usage, "Illegal Argument: " + text); }

}  // namespace

Result<std::vector<Section>> butterworth_sections(std::uint32_t order, double cutoff, double fs,
                                                  std::string_view btype) {
    const bool high = btype == "high";
    if (!high && btype != "low") {
        return make_error(ErrorKind::Usage, "btype must be 'low' or 'high', got " + std::string(btype));
    }
    if (cutoff <= 0.0) return illegal("Frequencies Wn must not be zero.");
    const double wn = 2.0 * cutoff / fs;
    if (!(wn > 0.0 && wn < 1.0)) {
        return illegal("Digital filter critical frequencies must be 0 < Wn < fs/2 (fs=" +
                       numbers::format_fixed(fs) + " -> fs/2=" + numbers::format_fixed(fs / 2.0) + ")");
    }
    if (order > kMaxButterworthOrder) {
        return make_error(ErrorKind::Usage, "order must be at most " + std::to_string(kMaxButterworthOrder) +
                                                ", got " + std::to_string(order));
    }

    // The bilinear transform at the pre-warped cutoff: s = (1 / K) (z - 1) / (z + 1)
    // with K = tan(pi Wn / 2) puts the analogue cutoff 1 at the digital one.
    const double k = std::tan(std::numbers::pi * wn / 2.0);
    const double k2 = k * k;
    // Pass-band gain 1 exactly as the coefficients stand, so the steady state
    // is exact too: for a low-pass b = g (1, 2, 1) with g = (1 + a1 + a2) / 4;
    // 1 + a1 + a2 is small for a low cutoff but computed without rounding
    // (a1 is near -2 and a2 near 1, so both sums are exact).
    auto finish = [&](Section q) {
        const double g = high ? (1.0 - q.a1 + q.a2) / 4.0 : (1.0 + q.a1 + q.a2) / 4.0;
        q.b0 = g;
        q.b1 = high ? -2.0 * g : 2.0 * g;
        q.b2 = g;
        return q;
    };

    // The prototype's poles are -exp(i pi m / (2 order)) for m = 1 - order,
    // 3 - order, ..., order - 1: conjugate pairs (m, -m), and for an odd
    // order the real pole -1 (m = 0). A pair is the analogue section
    // s^2 + 2 cos(theta) s + 1 with theta = pi m / (2 order); a high-pass
    // (s -> 1 / s) has the same poles, since they lie on the unit circle.
    // The sections go from the most damped pair (small m) to the least.
    std::vector<Section> sections;
    const std::uint32_t n = order;
    if (n % 2 == 1) {
        // s + 1: a first-order section, no b2 or a2.
        Section q;
        q.a1 = (k - 1.0) / (k + 1.0);
        const double g = high ? (1.0 - q.a1) / 2.0 : (1.0 + q.a1) / 2.0;
        q.b0 = g;
        q.b1 = high ? -g : g;
        sections.push_back(q);
    }
    for (std::uint32_t m = 1 + n % 2; m < n; m += 2) {
        const double c = std::cos(std::numbers::pi * static_cast<double>(m) / (2.0 * static_cast<double>(n)));
        const double d = 1.0 + 2.0 * k * c + k2;
        Section q;
        q.a1 = 2.0 * (k2 - 1.0) / d;
        q.a2 = (1.0 - 2.0 * k * c + k2) / d;
        sections.push_back(finish(q));
    }
    return sections;
}

Result<void> butterworth_filter(std::span<const double> x, std::uint32_t order, double cutoff, double fs,
                                std::string_view btype, std::span<double> out) {
    auto sections = butterworth_sections(order, cutoff, fs, btype);
    if (!sections) return std::move(sections).error();
    filtfilt_cascade(sections.value(), x, out);
    return {};
}

}  // namespace morvik::signal
