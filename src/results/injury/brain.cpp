#include "results/injury/brain.hpp"

#include <algorithm>
#include <cmath>

#include "results/injury/peak.hpp"

namespace morvik::injury {

namespace {

double ubric_axis_term(double w, double a) {
    if (w == 0.0) return a;
    return std::exp(-a / w) * (a - w) + w;
}

}  // namespace

double bric(std::span<const double> wx, std::span<const double> wy, std::span<const double> wz,
            Axes crit) {
    const std::size_t n = std::min({wx.size(), wy.size(), wz.size()});
    const double rx = peak_magnitude(wx.first(n)) / crit.x;
    const double ry = peak_magnitude(wy.first(n)) / crit.y;
    const double rz = peak_magnitude(wz.first(n)) / crit.z;
    return std::sqrt(rz * rz + (ry * ry + rx * rx));
}

double ubric(std::span<const double> wx, std::span<const double> wy, std::span<const double> wz,
             std::span<const double> ax, std::span<const double> ay, std::span<const double> az,
             Axes crit_w, Axes crit_a) {
    const std::size_t n = std::min({wx.size(), wy.size(), wz.size(), ax.size(), ay.size(), az.size()});
    const double tx = ubric_axis_term(peak_magnitude(wx.first(n)) / crit_w.x, peak_magnitude(ax.first(n)) / crit_a.x);
    const double ty = ubric_axis_term(peak_magnitude(wy.first(n)) / crit_w.y, peak_magnitude(ay.first(n)) / crit_a.y);
    const double tz = ubric_axis_term(peak_magnitude(wz.first(n)) / crit_w.z, peak_magnitude(az.first(n)) / crit_a.z);
    return std::sqrt(tz * tz + (ty * ty + tx * tx));
}

}  // namespace morvik::injury
