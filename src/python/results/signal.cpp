// Module functions that condition sampled channels: filters, integration,
// differentiation and resampling. Each reads its float64 inputs in place (or
// through the frame's contiguous copy), fills one new array natively and
// returns it; none releases the interpreter lock, the work being short.
#include <string>
#include <vector>

#include "python/registry.hpp"
#include "python/results/channel.hpp"
#include "results/signal/butterworth.hpp"
#include "results/signal/cfc.hpp"
#include "results/signal/derivative.hpp"
#include "results/signal/filtfilt.hpp"
#include "results/signal/resultant.hpp"
#include "results/signal/sampling.hpp"
#include "results/signal/trapezoid.hpp"

namespace morvik::py {
namespace {

const Params resultant_params{
    "resultant", {{"x", "_Channel"}, {"y", "_Channel"}, {"z", "_Channel"}}, "_Channel",
    "Resultant of three component channels, sqrt(x^2 + y^2 + z^2) per sample, as a new float64 array. "
    "The inputs are 1-D float64 arrays; the result has the length of the shortest."};

const Params cfc_params{
    "cfc", {{"values", "_Channel"}, {"cfc", "float"}, {"dt", "float"}}, "_Channel",
    "SAE J211 channel-frequency-class filter (CFC 60, 180, 600, 1000, ...) of a channel sampled every `dt` "
    "seconds: the J211 second-order low-pass run forward and backward, so without phase shift, with odd "
    "padding at both ends and steady-state initial conditions. Returns a new float64 array of the same length."};

const Params filtfilt_params{
    "filtfilt", {{"b", "Sequence[float]"}, {"a", "Sequence[float]"}, {"values", "_Channel"}}, "_Channel",
    "Zero-phase filtering: the filter with numerator `b` and denominator `a` (sequences of numbers) run "
    "forward and then backward over the channel, like scipy.signal.filtfilt with its default odd padding of "
    "3 * max(len(a), len(b)) samples (at most len(values) - 1) and steady-state initial conditions. "
    "Raises ValueError when `a` is empty or a[0] is 0."};

const Params butterworth_params{
    "butterworth", {{"values", "_Channel"}, {"order", "int"}, {"cutoff", "float"}, {"fs", "float"}, {"btype", "str", "'low'"}}, "_Channel",
    "Zero-phase Butterworth filtering: the digital filter of scipy.signal.butter(order, cutoff, btype, fs=fs) "
    "in (b, a) form, run forward and backward as by `filtfilt`. `btype` is 'low' or 'high'; `cutoff` and `fs` "
    "are in Hz with 0 < cutoff < fs / 2. Running twice doubles the attenuation: the gain at the cutoff is 1/2."};

const Params integrate_params{
    "integrate", {{"values", "_Channel"}, {"dt", "float"}}, "_Channel",
    "Cumulative trapezoidal integral of a channel sampled every `dt`, starting at 0, with the length of the "
    "input (acceleration to velocity, velocity to displacement)."};

const Params differentiate_params{
    "differentiate", {{"values", "_Channel"}, {"dt", "float"}}, "_Channel",
    "Derivative of a channel sampled every `dt`: central differences inside, one-sided differences at the "
    "two ends, with the length of the input. A single sample gives [0.0]."};

const Params decimate_params{
    "decimate", {{"values", "_Channel"}, {"factor", "int"}}, "_Channel",
    "Every `factor`-th sample, starting with the first; a factor of 0 or 1 returns a copy. The new sample "
    "interval is dt * factor. No anti-alias filter is applied: low-pass first (`cfc` or `butterworth`, below "
    "the new Nyquist frequency). Decimating very finely sampled channels speeds up `hic`, whose window "
    "search grows with the square of the sampling rate."};

const Params resample_linear_params{
    "resample_linear", {{"values", "_Channel"}, {"dt_in", "float"}, {"dt_out", "float"}}, "_Channel",
    "Linear interpolation of a channel sampled every `dt_in` onto the grid 0, dt_out, 2 * dt_out, ... "
    "within its time span. A non-positive interval or an empty channel gives an empty array. No "
    "anti-alias filter is applied when coarsening."};

PyObject* py_resultant(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Channel x, y, z;
    return call_function(
        resultant_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, x) && a.get(1, y) && a.get(2, z); },
        [&]() -> PyObject* {
            ChannelOut out(signal::resultant_size(x.size(), y.size(), z.size()));
            signal::resultant(span_of(x), span_of(y), span_of(z), out.span());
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
            ChannelOut out(values.size());
            signal::cfc_filter(span_of(values), cfc, dt, out.span());
            return out.to_array();
        });
}

PyObject* py_filtfilt(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::vector<double> b, a;
    Channel values;
    return call_function(
        filtfilt_params, args, nargs, kwnames,
        [&](Args& g) { return g.get(0, b) && g.get(1, a) && g.get(2, values); },
        [&]() -> PyObject* {
            ChannelOut out(values.size());
            Result<void> r = signal::filtfilt(b, a, span_of(values), out.span());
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
            ChannelOut out(values.size());
            Result<void> r = signal::butterworth_filter(span_of(values), order.value, cutoff, fs, btype, out.span());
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
            ChannelOut out(values.size());
            fn(span_of(values), dt, out.span());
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
            ChannelOut out(signal::decimate_size(values.size(), factor));
            signal::decimate(span_of(values), factor, out.span());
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
            ChannelOut out(signal::resample_size(values.size(), dt_in, dt_out));
            signal::resample_linear(span_of(values), dt_in, dt_out, out.span());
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
