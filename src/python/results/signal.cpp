// Module functions that condition sampled channels: filters, integration,
// differentiation and resampling. Each reads its float64 inputs in place (or
// through the frame's contiguous copy), fills one new array natively and
// returns it; none releases the interpreter lock, the work being short.
// Input spans are taken in the run step only, after every argument has been
// converted (see ArrayIn).
#include <string>
#include <vector>

#include "python/registry.hpp"
#include "python/results/channel.hpp"
#include "results/signal/arguments.hpp"
#include "results/signal/butterworth.hpp"
#include "results/signal/cfc.hpp"
#include "results/signal/derivative.hpp"
#include "results/signal/filtfilt.hpp"
#include "results/signal/resultant.hpp"
#include "results/signal/sampling.hpp"
#include "results/signal/trapezoid.hpp"

namespace morvik::py {
namespace {

// Filter coefficients: a NumPy array (or other array) of numbers, as
// scipy.signal.butter returns them, or a sequence whose items convert with
// float(). Copied at once, since they are small and a later argument's
// conversion may change the array.
struct Coefficients {
    std::vector<double> values;
};

bool from_py(PyObject* obj, Coefficients& out) {
    if (!numpy_ready()) return false;
    if (!PyList_Check(obj) && !PyTuple_Check(obj) && (PyObject_CheckBuffer(obj) || is_array(obj) == 1)) {
        Channel array;
        if (!from_py(obj, array)) return false;
        std::span<const double> v = span_of(array);
        out.values.assign(v.begin(), v.end());
        return true;
    }
    return py::from_py(obj, out.values);
}

const Params resultant_params{
    "resultant", {{"x", "_ChannelIn"}, {"y", "_ChannelIn"}, {"z", "_ChannelIn"}}, "_Channel",
    "Resultant of three component channels, sqrt(x^2 + y^2 + z^2) per sample, as a new float64 array. "
    "The inputs are 1-D arrays or sequences of numbers (converted to float64), all of the same length "
    "(ValueError otherwise)."};

const Params cfc_params{
    "cfc", {{"values", "_ChannelIn"}, {"cfc", "float"}, {"dt", "float"}}, "_Channel",
    "SAE J211 channel-frequency-class filter (CFC 60, 180, 600, 1000, ...) of a channel sampled every `dt` "
    "seconds: the J211 second-order low-pass run forward and backward, so without phase shift, with odd "
    "padding at both ends and steady-state initial conditions. Returns a new float64 array of the same length. "
    "`cfc` and `dt` must be positive, and the sampling rate 1 / dt more than 4.155 * cfc (ValueError "
    "otherwise)."};

const Params filtfilt_params{
    "filtfilt", {{"b", "_ChannelIn"}, {"a", "_ChannelIn"}, {"values", "_ChannelIn"}}, "_Channel",
    "Zero-phase filtering: the filter with numerator `b` and denominator `a` (1-D arrays or sequences of "
    "numbers, such as scipy.signal.butter returns) run "
    "forward and then backward over the channel, like scipy.signal.filtfilt with its default odd padding of "
    "3 * max(len(a), len(b)) samples (at most len(values) - 1) and steady-state initial conditions. "
    "Raises ValueError when `a` is empty, a[0] is 0, or sum(a) is 0 (a pole at z = 1, which has no "
    "steady state)."};

const Params butterworth_params{
    "butterworth", {{"values", "_ChannelIn"}, {"order", "int"}, {"cutoff", "float"}, {"fs", "float"}, {"btype", "str", "'low'"}}, "_Channel",
    "Zero-phase Butterworth filtering: the digital filter of scipy.signal.butter(order, cutoff, btype, fs=fs, "
    "output='sos') as a cascade of second-order sections, run forward and backward like "
    "scipy.signal.sosfiltfilt (odd padding of 3 * (order + 1) samples, at most len(values) - 1, and "
    "steady-state initial conditions). The sections stay exact for high orders and for cutoffs far below "
    "the sampling rate, where the (b, a) form loses its precision. `btype` is 'low' or 'high'; `cutoff` "
    "and `fs` are in Hz with 0 < cutoff < fs / 2; `order` is at most 64 (ValueError beyond). Running "
    "twice doubles the attenuation: the gain at the cutoff is 1/2. Releases the GIL while filtering."};

const Params integrate_params{
    "integrate", {{"values", "_ChannelIn"}, {"dt", "float"}}, "_Channel",
    "Cumulative trapezoidal integral of a channel sampled every `dt`, starting at 0, with the length of the "
    "input (acceleration to velocity, velocity to displacement). `dt` must be a positive number "
    "(ValueError otherwise)."};

const Params differentiate_params{
    "differentiate", {{"values", "_ChannelIn"}, {"dt", "float"}}, "_Channel",
    "Derivative of a channel sampled every `dt`: central differences inside, one-sided differences at the "
    "two ends, with the length of the input. A single sample gives [0.0]. `dt` must be a positive number "
    "(ValueError otherwise)."};

const Params decimate_params{
    "decimate", {{"values", "_ChannelIn"}, {"factor", "int"}}, "_Channel",
    "Every `factor`-th sample, starting with the first; a factor of 0 or 1 returns a copy. The new sample "
    "interval is dt * factor. No anti-alias filter is applied: low-pass first (`cfc` or `butterworth`, below "
    "the new Nyquist frequency). Decimating very finely sampled channels speeds up `hic`, whose window "
    "search grows with the square of the sampling rate."};

const Params resample_linear_params{
    "resample_linear", {{"values", "_ChannelIn"}, {"dt_in", "float"}, {"dt_out", "float"}}, "_Channel",
    "Linear interpolation of a channel sampled every `dt_in` onto the grid 0, dt_out, 2 * dt_out, ... "
    "within its time span, the last point included when it lies on the end of the span (within a few ulps "
    "of rounding). Both intervals must be positive numbers (ValueError otherwise); an empty channel gives "
    "an empty array. No anti-alias filter is applied when coarsening."};

PyObject* py_resultant(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Channel x, y, z;
    return call_function(
        resultant_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, x) && a.get(1, y) && a.get(2, z); },
        [&]() -> PyObject* {
            std::span<const double> xs = span_of(x), ys = span_of(y), zs = span_of(z);
            if (auto same = signal::require_same_length(xs.size(), ys.size(), zs.size()); !same)
                return raise(same.error());
            ChannelOut out(xs.size());
            signal::resultant(xs, ys, zs, out.span());
            return out.to_array();
        });
}

PyObject* py_cfc(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Channel values;
    double cfc = 0.0;
    double dt = 0.0;
    return call_function(
        cfc_params, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, values) && a.get(1, cfc) && a.get(2, dt); },
        [&]() -> PyObject* {
            std::span<const double> v = span_of(values);
            ChannelOut out(v.size());
            if (auto r = signal::cfc_filter(v, cfc, dt, out.span()); !r) return raise(r.error());
            return out.to_array();
        });
}

PyObject* py_filtfilt(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Coefficients b, a;
    Channel values;
    return call_function(
        filtfilt_params, args, nargs, kwnames,
        [&](Args& g) { return g.get(0, b) && g.get(1, a) && g.get(2, values); },
        [&]() -> PyObject* {
            std::span<const double> v = span_of(values);
            ChannelOut out(v.size());
            Result<void> r = signal::filtfilt(b.values, a.values, v, out.span());
            if (!r) return raise(r.error());
            return out.to_array();
        });
}

PyObject* py_butterworth(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Channel values;
    U32Arg order;
    double cutoff = 0.0;
    double fs = 0.0;
    std::string btype = "low";
    return call_function(
        butterworth_params, args, nargs, kwnames,
        [&](Args& a) {
            return a.get(0, values) && a.get(1, order) && a.get(2, cutoff) && a.get(3, fs) && a.get(4, btype);
        },
        [&]() -> PyObject* {
            std::span<const double> v = span_of(values);
            ChannelOut out(v.size());
            // The one filter here whose cost grows with a parameter (the
            // order): long channels at high orders take a while, so other
            // threads run meanwhile. The channel array is kept referenced,
            // so it can be neither freed nor resized.
            Result<void> r = without_gil(
                [&] { return signal::butterworth_filter(v, order.value, cutoff, fs, btype, out.span()); });
            if (!r) return raise(r.error());
            return out.to_array();
        });
}

// A channel and its sample interval in, a channel of the same length out.
using SameLengthFn = void (*)(std::span<const double>, double, std::span<double>);

PyObject* same_length_call(const Params& params, SameLengthFn fn, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    Channel values;
    double dt = 0.0;
    return call_function(
        params, args, nargs, kwnames, [&](Args& a) { return a.get(0, values) && a.get(1, dt); },
        [&]() -> PyObject* {
            if (auto ok = signal::require_positive(dt, "dt"); !ok) return raise(ok.error());
            std::span<const double> v = span_of(values);
            ChannelOut out(v.size());
            fn(v, dt, out.span());
            return out.to_array();
        });
}

PyObject* py_integrate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return same_length_call(integrate_params, &signal::cumulative_trapezoid, args, nargs, kwnames);
}

PyObject* py_differentiate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return same_length_call(differentiate_params, &signal::differentiate, args, nargs, kwnames);
}

PyObject* py_decimate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Channel values;
    std::uint64_t factor = 0;
    return call_function(
        decimate_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, values) && a.get(1, factor); },
        [&]() -> PyObject* {
            std::span<const double> v = span_of(values);
            ChannelOut out(signal::decimate_size(v.size(), factor));
            signal::decimate(v, factor, out.span());
            return out.to_array();
        });
}

PyObject* py_resample_linear(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Channel values;
    double dt_in = 0.0;
    double dt_out = 0.0;
    return call_function(
        resample_linear_params, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, values) && a.get(1, dt_in) && a.get(2, dt_out); },
        [&]() -> PyObject* {
            if (auto ok = signal::check_intervals(dt_in, dt_out); !ok) return raise(ok.error());
            std::span<const double> v = span_of(values);
            ChannelOut out(signal::resample_size(v.size(), dt_in, dt_out));
            signal::resample_linear(v, dt_in, dt_out, out.span());
            return out.to_array();
        });
}

}  // namespace

PyMethodDef resultant_def = resultant_params.method_def(MORVIK_FASTCALL(py_resultant));

PyMethodDef cfc_def = cfc_params.method_def(MORVIK_FASTCALL(py_cfc));

PyMethodDef filtfilt_def = filtfilt_params.method_def(MORVIK_FASTCALL(py_filtfilt));

PyMethodDef butterworth_def = butterworth_params.method_def(MORVIK_FASTCALL(py_butterworth));

PyMethodDef integrate_def = integrate_params.method_def(MORVIK_FASTCALL(py_integrate));

PyMethodDef differentiate_def = differentiate_params.method_def(MORVIK_FASTCALL(py_differentiate));

PyMethodDef decimate_def = decimate_params.method_def(MORVIK_FASTCALL(py_decimate));

PyMethodDef resample_linear_def = resample_linear_params.method_def(MORVIK_FASTCALL(py_resample_linear));

}  // namespace morvik::py
