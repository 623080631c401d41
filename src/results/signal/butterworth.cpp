#include "results/signal/butterworth.hpp"

#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>

#include "platform/numbers.hpp"
#include "results/signal/filtfilt.hpp"

namespace morvik::signal {

namespace {

// Complex arithmetic spelled out, so that the rounding of every step is the
// plain textbook one (products as ac - bd, quotients by Smith's method) on
// every compiler and flag set.
struct Cx {
    double re;
    double im;
};

Cx operator+(Cx x, Cx y) { return {x.re + y.re, x.im + y.im}; }
Cx operator-(Cx x, Cx y) { return {x.re - y.re, x.im - y.im}; }
Cx operator-(Cx x) { return {-x.re, -x.im}; }
Cx operator*(Cx x, Cx y) { return {x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re}; }

Cx operator/(Cx x, Cx y) {
    const double ar = std::fabs(y.re);
    const double ai = std::fabs(y.im);
    if (ar >= ai) {
        if (ar == 0.0 && ai == 0.0) return {x.re / ar, x.im / ar};
        const double rat = y.im / y.re;
        const double scl = 1.0 / (y.re + y.im * rat);
        return {(x.re + x.im * rat) * scl, (x.im - x.re * rat) * scl};
    }
    const double rat = y.re / y.im;
    const double scl = 1.0 / (y.im + y.re * rat);
    return {(x.re * rat + x.im) * scl, (x.im * rat - x.re) * scl};
}

Cx real(double v) { return {v, 0.0}; }

Cx product(const std::vector<Cx>& v) {
    if (v.empty()) return real(1.0);
    Cx acc = v[0];
    for (std::size_t i = 1; i < v.size(); ++i) acc = acc * v[i];
    return acc;
}

// Coefficients of prod (x - r), highest power first, multiplied out root by
// root from the leading 1; the real parts are kept (the roots come in
// conjugate pairs or are real, so the imaginary parts are rounding noise).
std::vector<double> real_polynomial(const std::vector<Cx>& roots) {
    std::vector<Cx> c(roots.size() + 1, real(0.0));
    c[0] = real(1.0);
    std::size_t len = 1;
    for (const Cx r : roots) {
        const Cx neg = -r;
        c[len] = c[len - 1] * neg;
        for (std::size_t k = len - 1; k >= 1; --k) c[k] = c[k] + c[k - 1] * neg;
        ++len;
    }
    std::vector<double> out(c.size());
    for (std::size_t k = 0; k < c.size(); ++k) out[k] = c[k].re;
    return out;
}

Error illegal(std::string text) { return make_error(ErrorKind::Usage, "Illegal Argument: " + text); }

}  // namespace

Result<TransferFunction> butterworth_design(std::uint32_t order, double cutoff, double fs,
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
    if (order == 0) return TransferFunction{{1.0}, {1.0}};

    // Analogue prototype: `order` poles evenly spread on the left half of the
    // unit circle, no zeros, unit gain.
    const std::size_t n = order;
    std::vector<Cx> proto(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double m = 1.0 - static_cast<double>(n) + 2.0 * static_cast<double>(i);
        const double theta = std::numbers::pi * m / (2.0 * static_cast<double>(n));
        proto[i] = {-std::cos(theta), -std::sin(theta)};
    }

    // Frequency pre-warping for the bilinear transform at sample rate 2.
    const double warped = 4.0 * std::tan(std::numbers::pi * wn / 2.0);

    std::vector<Cx> zeros;
    std::vector<Cx> poles(n);
    double gain = 1.0;
    if (high) {
        for (std::size_t i = 0; i < n; ++i) poles[i] = real(warped) / proto[i];
        zeros.assign(n, real(0.0));
        std::vector<Cx> neg(n);
        for (std::size_t i = 0; i < n; ++i) neg[i] = -proto[i];
        gain = (real(1.0) / product(neg)).re;
    } else {
        for (std::size_t i = 0; i < n; ++i) poles[i] = real(warped) * proto[i];
        gain = std::pow(warped, static_cast<double>(n));
    }

    // Bilinear transform, fs2 = 2 * 2.
    const Cx fs2 = real(4.0);
    std::vector<Cx> zd(zeros.size());
    std::vector<Cx> pd(n);
    std::vector<Cx> num(zeros.size());
    std::vector<Cx> den(n);
    for (std::size_t i = 0; i < zeros.size(); ++i) {
        zd[i] = (fs2 + zeros[i]) / (fs2 - zeros[i]);
        num[i] = fs2 - zeros[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
        pd[i] = (fs2 + poles[i]) / (fs2 - poles[i]);
        den[i] = fs2 - poles[i];
    }
    while (zd.size() < pd.size()) zd.push_back(real(-1.0));
    gain = gain * (product(num) / product(den)).re;

    TransferFunction tf;
    tf.b = real_polynomial(zd);
    for (double& v : tf.b) v = gain * v;
    tf.a = real_polynomial(pd);
    return tf;
}

Result<void> butterworth_filter(std::span<const double> x, std::uint32_t order, double cutoff, double fs,
                                std::string_view btype, std::span<double> out) {
    auto tf = butterworth_design(order, cutoff, fs, btype);
    if (!tf) return std::move(tf).error();
    return filtfilt(tf->b, tf->a, x, out);
}

}  // namespace morvik::signal
