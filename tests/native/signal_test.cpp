// The signal kernels against plain references on seeded random channels: the
// one integrator against its formula, the two forms of zero-phase filtering
// of one filter against each other, the Butterworth design's gains and the
// grids of resampling and decimation.
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "check.hpp"
#include "results/signal/arguments.hpp"
#include "results/signal/butterworth.hpp"
#include "results/signal/cfc.hpp"
#include "results/signal/derivative.hpp"
#include "results/signal/filtfilt.hpp"
#include "results/signal/resultant.hpp"
#include "results/signal/sampling.hpp"
#include "results/signal/trapezoid.hpp"

namespace {

using namespace morvik;
using namespace morvik::signal;

// A copy of a value that lives in a temporary (a Result's value or error):
// CHECK_EQ binds its arguments by reference, past the temporary's end.
template <class T>
T copy(const T& v) {
    return v;
}

// Draws n samples from a normal distribution with mean 0 and standard deviation 10, so values are
// far from unit size; n may be zero, which gives an empty channel.
std::vector<double> random_channel(std::mt19937_64& rng, std::size_t n) {
    std::normal_distribution<double> d(0.0, 10.0);
    std::vector<double> v(n);
    for (double& x : v) x = d(rng);
    return v;
}

// Mixes an absolute and a relative tolerance: near zero it is about tol, and for b = 100 with tol
// 1e-9 it allows a difference up to 1.01e-7.
bool close(double a, double b, double tol) { return std::fabs(a - b) <= tol * (1.0 + std::fabs(b)); }

TEST(trapezoid_matches_its_formula_in_place_too) {
    std::mt19937_64 rng(1);
    // Lengths cycle through 0 to 16 by round % 17, so empty and one-sample channels are included;
    // dt cycles through 0.001 to 0.005.
    for (std::uint64_t round = 0; round < check::rounds(200); ++round) {
        const std::vector<double> v = random_channel(rng, round % 17);
        const double dt = 0.001 * static_cast<double>(1 + round % 5);
        // in_place starts as a copy of v, so the second call reads and writes one buffer while the
        // reference sum still reads the untouched v.
        std::vector<double> out(v.size()), in_place = v;
        cumulative_trapezoid(v, dt, out);
        cumulative_trapezoid(in_place, dt, in_place);
        double sum = 0.0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Exact equality is checked, so each trapezoid is formed in one fixed order: (previous
            // + current) * dt, then halved; the first output stays 0.
            if (i > 0) sum += ((v[i - 1] + v[i]) * dt) * 0.5;
            CHECK_EQ(out[i], sum);
            CHECK_EQ(in_place[i], sum);
        }
    }
}

TEST(derivative_of_a_line_is_its_slope) {
    std::vector<double> line(9), out(9);
    // Samples are 0.5 apart, so line[i] = 3 + 2.5 * t with t = i * 0.5, and the slope in t is 2.5.
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = 3.0 + 2.5 * static_cast<double>(i) * 0.5;
    differentiate(line, 0.5, out);
    // Every point must give the slope, the two end points included.
    for (double d : out) CHECK(close(d, 2.5, 1e-12));
    // one_out starts at 7.0, so the check shows that a single sample's derivative is written as 0
    // and not left as it was.
    std::vector<double> one{4.0}, one_out(1, 7.0);
    differentiate(one, 0.1, one_out);
    CHECK_EQ(one_out[0], 0.0);
}

// One second-order section written as (b, a) and as a cascade of one section
// is one filter: the two zero-phase paths must agree on any channel.
TEST(filtfilt_of_b_a_agrees_with_the_cascade_of_one_section) {
    std::mt19937_64 rng(2);
    // A second-order low-pass design yields one section, so at(0) is the whole filter.
    auto sections = butterworth_sections(2, 50.0, 1000.0, "low");
    CHECK(sections.ok());
    if (!sections.ok()) return;
    const Section s = sections.value().at(0);
    // The leading denominator coefficient is written as 1, as the section form has no a0.
    const std::vector<double> b{s.b0, s.b1, s.b2}, a{1.0, s.a1, s.a2};
    for (std::size_t n : {2u, 3u, 7u, 40u, 301u}) {
        const std::vector<double> x = random_channel(rng, n);
        std::vector<double> direct(n), cascade(n);
        CHECK(filtfilt(b, a, x, direct).ok());
        filtfilt_cascade(sections.value(), x, cascade);
        // The two paths are compared within a tolerance rather than exactly, since they may round
        // differently.
        for (std::size_t i = 0; i < n; ++i) CHECK(close(direct[i], cascade[i], 1e-9));
    }
}

TEST(butterworth_sections_have_unit_gain_in_their_pass_band) {
    // Orders run up to 64; order 65 is refused below.
    for (std::uint32_t order : {1u, 2u, 5u, 8u, 64u}) {
        for (const char* btype : {"low", "high"}) {
            auto sections = butterworth_sections(order, 10.0, 1000.0, btype);
            CHECK(sections.ok());
            if (!sections.ok()) continue;
            // Each section is second order, so an odd order needs one more section: order 5 gives
            // 3.
            CHECK_EQ(sections.value().size(), static_cast<std::size_t>((order + 1) / 2));
            // The pass band is read at z = 1 (zero frequency) for low-pass and at z = -1 (half the
            // sampling rate) for high-pass.
            const double z = btype[0] == 'l' ? 1.0 : -1.0;
            for (const Section& s : sections.value()) {
                // Each section alone must have unit gain, not only the product of all of them.
                const double gain = (s.b0 + s.b1 * z + s.b2 * z * z) / (1.0 + s.a1 * z + s.a2 * z * z);
                CHECK(close(gain, 1.0, 1e-9));
            }
        }
    }
    // Refused in turn: an order above 64, a cutoff at half the rate (500 of 1000), a zero cutoff
    // and an unknown band type.
    CHECK(!butterworth_sections(65, 10.0, 1000.0, "low").ok());
    CHECK(!butterworth_sections(2, 500.0, 1000.0, "low").ok());
    CHECK(!butterworth_sections(2, 0.0, 1000.0, "low").ok());
    CHECK(!butterworth_sections(2, 10.0, 1000.0, "band").ok());
}

TEST(constant_channels_pass_the_filters_unchanged) {
    const std::vector<double> flat(200, 9.81);
    std::vector<double> out(flat.size());
    // A constant must come out unchanged at every sample, the ends included, so any start-up
    // transient of the filter would fail here.
    CHECK(cfc_filter(flat, 60.0, 1e-4, out).ok());
    for (double v : out) CHECK(close(v, 9.81, 1e-9));
    CHECK(butterworth_filter(flat, 4, 20.0, 1e4, "low", out).ok());
    for (double v : out) CHECK(close(v, 9.81, 1e-9));
    // CFC 1000 needs its design frequency below half the sampling rate.
    CHECK(check_cfc(1000.0, 1e-5).ok());
    // The same class is refused at dt = 1e-3, and a negative class is refused as well.
    CHECK(!check_cfc(1000.0, 1e-3).ok());
    CHECK(!check_cfc(-60.0, 1e-4).ok());
}

TEST(resultant_is_the_euclidean_length_of_the_shortest_channels) {
    std::mt19937_64 rng(3);
    const std::vector<double> x = random_channel(rng, 10), y = random_channel(rng, 8), z = random_channel(rng, 9);
    // The result is as long as the shortest of the three channels: 10, 8 and 9 give 8.
    CHECK_EQ(resultant_size(x.size(), y.size(), z.size()), std::size_t{8});
    std::vector<double> out(8);
    resultant(x, y, z, out);
    for (std::size_t i = 0; i < out.size(); ++i) CHECK(close(out[i], std::sqrt(x[i] * x[i] + y[i] * y[i] + z[i] * z[i]), 1e-15));
}

TEST(resampling_keeps_lines_and_reaches_the_end_of_the_span) {
    // 0.3 / 0.1 rounds below 3: the point on the span's end still counts.
    CHECK_EQ(resample_size(4, 0.1, 0.1), std::size_t{4});
    // Four samples 0.1 apart span 0.3, so a step of 0.3 gives the points at 0 and 0.3: two.
    CHECK_EQ(resample_size(4, 0.1, 0.3), std::size_t{2});
    // An empty channel gives no points at all.
    CHECK_EQ(resample_size(0, 0.1, 0.3), std::size_t{0});
    std::vector<double> line(31);
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = 1.0 + 4.0 * static_cast<double>(i) * 0.01;
    const std::size_t n = resample_size(line.size(), 0.01, 0.025);
    // 31 samples 0.01 apart span 0.30; a step of 0.025 gives 0, 0.025, ..., 0.300, which is 13
    // points.
    CHECK_EQ(n, std::size_t{13});
    std::vector<double> out(n);
    resample_linear(line, 0.01, 0.025, out);
    // Linear interpolation of a line reproduces it up to rounding.
    for (std::size_t k = 0; k < n; ++k) CHECK(close(out[k], 1.0 + 4.0 * static_cast<double>(k) * 0.025, 1e-12));
    // A zero interval and a NaN interval are both refused.
    CHECK(!check_intervals(0.0, 0.1).ok());
    CHECK(!check_intervals(0.1, std::nan("")).ok());
}

TEST(decimation_keeps_every_factor_th_sample) {
    const std::vector<double> v{0, 1, 2, 3, 4, 5, 6};
    // Factors 0 and 1 both keep every sample; factor 7 keeps only the first of seven samples, and
    // 9 is longer than the channel.
    for (std::uint64_t factor : {0u, 1u, 2u, 3u, 7u, 9u}) {
        const std::size_t n = decimate_size(v.size(), factor);
        const std::uint64_t step = factor < 2 ? 1 : factor;
        // The count is the length divided by the step, rounded up: 7 samples at step 3 give 3,
        // namely 0, 3 and 6.
        CHECK_EQ(n, static_cast<std::size_t>((v.size() + step - 1) / step));
        std::vector<double> out(n);
        decimate(v, factor, out);
        for (std::size_t k = 0; k < n; ++k) CHECK_EQ(out[k], static_cast<double>(k * step));
    }
}

TEST(number_text_reads_as_python_shows_it) {
    // Numbers show in their shortest form, without trailing zeros or an exponent for these values.
    CHECK_EQ(number_text(0.0001), std::string("0.0001"));
    CHECK_EQ(number_text(1000.0), std::string("1000"));
    CHECK_EQ(number_text(std::nan("")), std::string("nan"));
    CHECK_EQ(number_text(-INFINITY), std::string("-inf"));
    CHECK(!require_positive(0.0, "dt").ok());
    // The message names the argument and shows the rejected value in number_text form.
    CHECK_EQ(copy(require_positive(0.0, "dt").error().message), std::string("dt must be a positive number, got 0"));
    // All three lengths appear in the message in argument order.
    CHECK_EQ(copy(require_same_length(3, 4, 3).error().message),
             std::string("x, y and z must have the same length, got 3, 4 and 3"));
}

}  // namespace
