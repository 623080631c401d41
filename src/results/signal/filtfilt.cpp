#include "results/signal/filtfilt.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace morvik::signal {

namespace {

// Steady state of the transposed direct form II delays for a unit input, in
// closed form: the delays that make the output settle at the DC gain
// sum(b) / sum(a) from the first sample on. Besides saving a linear solve,
// the closed form measured at least as accurate as solving the companion
// system, and far more accurate for narrow-band high-order low-passes,
// where that system is badly conditioned.
void steady_state(const double* b, const double* a, std::size_t len, double* zi) {
    double sum_b = 0.0;
    double sum_a = 0.0;
    for (std::size_t k = 0; k < len; ++k) {
        sum_b += b[k];
        sum_a += a[k];
    }
    zi[0] = (sum_b - b[0] * sum_a) / sum_a;
    double asum = 1.0;
    double csum = 0.0;
    for (std::size_t k = 1; k + 1 < len; ++k) {
        asum += a[k];
        csum += b[k] - a[k] * b[0];
        zi[k] = asum * zi[0] - csum;
    }
}

// One pass of the (b, a) recursion, the delays held in a fixed-size array so
// that the compiler keeps them in registers. N = L - 1 delays.
template <std::size_t N>
struct FixedState {
    std::array<double, N> z;
    const double* b;
    const double* a;
    const double* zi;

    void start(double s) {
#pragma GCC unroll 16
        for (std::size_t j = 0; j < N; ++j) z[j] = zi[j] * s;
    }
    double step(double s) {
        const double y = b[0] * s + z[0];
#pragma GCC unroll 16
        for (std::size_t j = 0; j + 1 < N; ++j) z[j] = (b[j + 1] * s + z[j + 1]) - a[j + 1] * y;
        z[N - 1] = b[N] * s - a[N] * y;
        return y;
    }
};

// The same recursion for filters too long for a fixed instantiation.
struct DynamicState {
    std::vector<double> z;
    const double* b;
    const double* a;
    const double* zi;

    void start(double s) {
        for (std::size_t j = 0; j < z.size(); ++j) z[j] = zi[j] * s;
    }
    double step(double s) {
        const std::size_t n = z.size();
        const double y = b[0] * s + z[0];
        for (std::size_t j = 0; j + 1 < n; ++j) z[j] = (b[j + 1] * s + z[j + 1]) - a[j + 1] * y;
        z[n - 1] = b[n] * s - a[n] * y;
        return y;
    }
};

// The cascade of second-order sections, each in transposed direct form II,
// every sample going through all of them before the next. Each section's
// recursion only waits on its own previous sample, so the sections of one
// sample overlap with the next sample's in the processor: the cascade costs
// about what one recursion of the same order does, provided the delays and
// coefficients stay in registers. The usual orders (up to 8) therefore get
// a fixed number of sections with their coefficients copied in and the loop
// over them unrolled; higher orders run the same steps from vectors.
template <std::size_t NS>
struct FixedCascade {
    std::array<double, 2 * NS> z;
    std::array<Section, NS> sec;
    std::array<double, 2 * NS> zi;  // for a unit input

    void start(double s) {
#pragma GCC unroll 8
        for (std::size_t j = 0; j < 2 * NS; ++j) z[j] = zi[j] * s;
    }
    double step(double s) {
#pragma GCC unroll 4
        for (std::size_t k = 0; k < NS; ++k) {
            const double y = sec[k].b0 * s + z[2 * k];
            z[2 * k] = (sec[k].b1 * s + z[2 * k + 1]) - sec[k].a1 * y;
            z[2 * k + 1] = sec[k].b2 * s - sec[k].a2 * y;
            s = y;
        }
        return s;
    }
};

struct DynamicCascade {
    std::vector<double> z;
    std::span<const Section> sec;
    const double* zi;

    void start(double s) {
        for (std::size_t j = 0; j < z.size(); ++j) z[j] = zi[j] * s;
    }
    double step(double s) {
        for (std::size_t k = 0; k < sec.size(); ++k) {
            const Section& q = sec[k];
            const double y = q.b0 * s + z[2 * k];
            z[2 * k] = (q.b1 * s + z[2 * k + 1]) - q.a1 * y;
            z[2 * k + 1] = q.b2 * s - q.a2 * y;
            s = y;
        }
        return s;
    }
};

// Forward over [odd extension head | x | odd extension tail], then backward,
// with p samples of extension at each end. Only the n centre samples are
// kept, so the head is never stored, the tail lives in `tail` (p samples)
// and the backward pass stops once it has left the centre: the backward
// outputs over the head are not part of the result.
template <class State>
void run(State& st, std::size_t p, std::span<const double> x, std::span<double> out, double* tail) {
    const std::size_t n = x.size();
    const double first = x[0];
    const double last = x[n - 1];

    // Forward. The extended signal starts with 2*x[0] - x[p].
    st.start(2.0 * first - x[p]);
    for (std::size_t k = p; k >= 1; --k) st.step(2.0 * first - x[k]);
    for (std::size_t i = 0; i < n; ++i) out[i] = st.step(x[i]);
    for (std::size_t k = 1; k <= p; ++k) tail[k - 1] = st.step(2.0 * last - x[n - 1 - k]);

    // Backward, starting from the last forward output.
    st.start(tail[p - 1]);
    for (std::size_t k = p; k >= 1; --k) st.step(tail[k - 1]);
    for (std::size_t i = n; i >= 1; --i) out[i - 1] = st.step(out[i - 1]);
}

struct Prepared {
    const double* b;
    const double* a;
    const double* zi;
    std::size_t len;  // L >= 2
};

template <std::size_t L>
void run_fixed(const Prepared& f, std::span<const double> x, std::span<double> out) {
    FixedState<L - 1> st{{}, f.b, f.a, f.zi};
    std::array<double, 3 * L> tail;
    run(st, std::min(x.size() - 1, 3 * L), x, out, tail.data());
}

void run_dynamic(const Prepared& f, std::span<const double> x, std::span<double> out) {
    DynamicState st{std::vector<double>(f.len - 1), f.b, f.a, f.zi};
    std::vector<double> tail(3 * f.len);
    run(st, std::min(x.size() - 1, 3 * f.len), x, out, tail.data());
}

// Filters with at most this many coefficients keep all their scratch on the
// stack; longer ones (rare) allocate.
constexpr std::size_t kInline = 16;

template <std::size_t NS>
void run_cascade(std::span<const Section> sections, const double* zi, std::size_t p, std::span<const double> x,
                 std::span<double> out) {
    FixedCascade<NS> st{};
    std::copy(sections.begin(), sections.end(), st.sec.begin());
    std::copy(zi, zi + 2 * NS, st.zi.begin());
    std::array<double, 3 * (2 * NS + 1)> tail{};
    run(st, p, x, out, tail.data());
}

void run_cascade_dynamic(std::span<const Section> sections, const double* zi, std::size_t p,
                         std::span<const double> x, std::span<double> out) {
    DynamicCascade st{std::vector<double>(2 * sections.size()), sections, zi};
    std::vector<double> tail(p);
    run(st, p, x, out, tail.data());
}

}  // namespace

Result<void> check_denominator(std::span<const double> a) {
    if (a.empty()) return make_error(ErrorKind::Usage, "filter denominator a must not be empty");
    if (a[0] == 0.0) return make_error(ErrorKind::Usage, "filter denominator a[0] must not be zero");
    return {};
}

Result<void> filtfilt(std::span<const double> b, std::span<const double> a, std::span<const double> x,
                      std::span<double> out) {
    if (auto ok = check_denominator(a); !ok) return ok;
    const std::size_t len = std::max(b.size(), a.size());
    const double a0 = a[0];
    double sum_a = 0.0;
    for (double v : a) sum_a += v / a0;
    // A pole at z = 1: the filter has no steady state to start each pass
    // from (its step response grows without bound), and every output would
    // be NaN.
    if (len > 1 && sum_a == 0.0)
        return make_error(ErrorKind::Usage,
                          "sum(a) must not be 0: the filter has a pole at z = 1 and no steady state to start from");
    const std::size_t n = x.size();
    if (n <= 1) {
        std::copy(x.begin(), x.end(), out.begin());
        return {};
    }
    if (len == 1) {
        const double g = (b.empty() ? 0.0 : b[0]) / a0;
        for (std::size_t i = 0; i < n; ++i) out[i] = g * (g * x[i]);
        return {};
    }

    std::array<double, 3 * kInline> inline_buf;
    std::vector<double> heap_buf;
    double* buf = inline_buf.data();
    if (len > kInline) {
        heap_buf.assign(3 * len, 0.0);
        buf = heap_buf.data();
    }
    double* nb = buf;
    double* na = buf + len;
    double* zi = buf + 2 * len;
    for (std::size_t k = 0; k < len; ++k) {
        nb[k] = k < b.size() ? b[k] / a0 : 0.0;
        na[k] = k < a.size() ? a[k] / a0 : 0.0;
    }
    zi[len - 1] = 0.0;
    steady_state(nb, na, len, zi);
    const Prepared f{nb, na, zi, len};

    switch (len) {
        case 2: run_fixed<2>(f, x, out); break;
        case 3: run_fixed<3>(f, x, out); break;
        case 4: run_fixed<4>(f, x, out); break;
        case 5: run_fixed<5>(f, x, out); break;
        case 6: run_fixed<6>(f, x, out); break;
        case 7: run_fixed<7>(f, x, out); break;
        case 8: run_fixed<8>(f, x, out); break;
        case 9: run_fixed<9>(f, x, out); break;
        default: run_dynamic(f, x, out); break;
    }
    return {};
}

std::size_t cascade_padding(std::span<const Section> sections) {
    // The taps of the equivalent (b, a) filter, as SciPy's sosfiltfilt
    // counts them: two per section and one, less one per section of the
    // first order (no b2 and no a2).
    std::size_t no_b2 = 0, no_a2 = 0;
    for (const Section& q : sections) {
        no_b2 += q.b2 == 0.0;
        no_a2 += q.a2 == 0.0;
    }
    return 3 * (2 * sections.size() + 1 - std::min(no_b2, no_a2));
}

void filtfilt_cascade(std::span<const Section> sections, std::span<const double> x, std::span<double> out) {
    const std::size_t n = x.size();
    if (n <= 1 || sections.empty()) {
        std::copy(x.begin(), x.end(), out.begin());
        return;
    }
    // Each section starts in its steady state for the input it sees in a
    // steady state: the pass's first sample times the DC gains of the
    // sections before it.
    std::vector<double> zi(2 * sections.size());
    double scale = 1.0;
    for (std::size_t k = 0; k < sections.size(); ++k) {
        const Section& q = sections[k];
        const double gain = (q.b0 + q.b1 + q.b2) / (1.0 + q.a1 + q.a2);
        zi[2 * k + 1] = scale * (q.b2 - q.a2 * gain);
        zi[2 * k] = scale * (gain - q.b0);
        scale *= gain;
    }
    const std::size_t p = std::min(n - 1, cascade_padding(sections));
    switch (sections.size()) {
        case 1: run_cascade<1>(sections, zi.data(), p, x, out); break;
        case 2: run_cascade<2>(sections, zi.data(), p, x, out); break;
        case 3: run_cascade<3>(sections, zi.data(), p, x, out); break;
        case 4: run_cascade<4>(sections, zi.data(), p, x, out); break;
        default: run_cascade_dynamic(sections, zi.data(), p, x, out); break;
    }
}

}  // namespace morvik::signal
