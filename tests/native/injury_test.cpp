// The injury criteria against brute-force references on seeded channels:
// HIC over every interval of the window, the clip level over every window,
// the severity index as a sum; and the values of pulses whose answer is
// known in closed form.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "check.hpp"
#include "results/injury/clip.hpp"
#include "results/injury/hic.hpp"
#include "results/injury/severity.hpp"

namespace {

using namespace morvik;
using namespace morvik::injury;

// A copy of a value that lives in a temporary (a Result's value or error):
// CHECK_EQ binds its arguments by reference, past the temporary's end.
template <class T>
T copy(const T& v) {
    return v;
}

bool close(double a, double b, double tol) { return std::fabs(a - b) <= tol * (1.0 + std::fabs(b)); }

// HIC as its definition reads: every pair of samples i < j no further apart
// than the window, the mean of the trapezoidal integral over [t_i, t_j].
double hic_reference(const std::vector<double>& a, double dt, double window) {
    const std::size_t n = a.size();
    const auto span = static_cast<std::size_t>(std::llround(window / dt));
    std::vector<double> integral(n, 0.0);
    for (std::size_t i = 1; i < n; ++i) integral[i] = integral[i - 1] + ((a[i - 1] + a[i]) * dt) * 0.5;
    double best = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n && j - i <= span; ++j) {
            const double t = static_cast<double>(j - i) * dt;
            const double mean = (integral[j] - integral[i]) / t;
            if (mean > 0.0) best = std::max(best, t * std::pow(mean, 2.5));
        }
    }
    return best;
}

std::vector<double> pulse(std::mt19937_64& rng, std::size_t n) {
    // A positive half-sine with noise: the shape of a head acceleration.
    std::normal_distribution<double> noise(0.0, 3.0);
    std::vector<double> a(n);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = 80.0 * std::sin(3.14159265358979 * static_cast<double>(i) / static_cast<double>(n)) + noise(rng);
    return a;
}

TEST(hic_is_the_best_interval_of_the_window) {
    std::mt19937_64 rng(11);
    for (std::uint64_t round = 0; round < check::rounds(30); ++round) {
        const std::vector<double> a = pulse(rng, 20 + round * 7 % 120);
        for (double window : {0.015, 0.036}) {
            auto got = hic(a, 0.001, window);
            CHECK(got.ok());
            if (got.ok()) CHECK(close(got.value(), hic_reference(a, 0.001, window), 1e-9));
        }
    }
}

TEST(hic_of_a_constant_pulse_is_the_window_times_its_level) {
    const std::vector<double> a(101, 50.0);
    auto h15 = hic(a, 0.001, 0.015);
    CHECK(h15.ok() && close(h15.value(), 0.015 * std::pow(50.0, 2.5), 1e-9));
    CHECK_EQ(copy(hic(std::vector<double>{1.0}, 0.001, 0.015).value()), 0.0);
    CHECK(!hic(a, 0.0, 0.015).ok());
    CHECK(!hic(a, -1.0, 0.015).ok());
}

TEST(clip_is_the_level_held_for_a_whole_window) {
    std::mt19937_64 rng(12);
    for (std::uint64_t round = 0; round < check::rounds(30); ++round) {
        const std::vector<double> a = pulse(rng, 10 + round % 50);
        const double dt = 0.0005, window = 0.003;
        auto got = clip(a, dt, window);
        CHECK(got.ok());
        if (!got.ok()) continue;
        // Every run of k samples (k = window / dt) holds its minimum; the
        // best of those minima is the level.
        const auto k = static_cast<std::size_t>(std::llround(window / dt));
        if (a.size() <= k) {
            CHECK_EQ(got.value(), *std::min_element(a.begin(), a.end()));
            continue;
        }
        double best = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i + k <= a.size(); ++i)
            best = std::max(best, *std::min_element(a.begin() + static_cast<std::ptrdiff_t>(i),
                                                    a.begin() + static_cast<std::ptrdiff_t>(i + k)));
        CHECK(close(got.value(), best, 1e-12));
    }
    CHECK_EQ(copy(clip(std::vector<double>{}, 0.001, 0.003).value()), 0.0);
}

TEST(severity_index_integrates_the_positive_pulse) {
    std::vector<double> a{-5.0, 10.0, 20.0, std::nan(""), 10.0};
    auto got = severity_index(a, 0.01);
    CHECK(got.ok());
    // Negative and NaN samples count as 0: the trapezoid of a^2.5.
    std::vector<double> p{0.0, std::pow(10.0, 2.5), std::pow(20.0, 2.5), 0.0, std::pow(10.0, 2.5)};
    double want = 0.0;
    for (std::size_t i = 1; i < p.size(); ++i) want += ((p[i - 1] + p[i]) * 0.01) * 0.5;
    if (got.ok()) CHECK(close(got.value(), want, 1e-12));
    CHECK(!severity_index(a, std::nan("")).ok());
}

}  // namespace
