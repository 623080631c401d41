// Module functions that reduce channels to injury criteria. Each returns one
// float; degenerate input gives 0.0 rather than an error, and nothing but
// argument conversion raises.
#include "python/registry.hpp"
#include "python/results/channel.hpp"
#include "results/injury/brain.hpp"
#include "results/injury/clip.hpp"
#include "results/injury/hic.hpp"
#include "results/injury/neck.hpp"
#include "results/injury/severity.hpp"
#include "results/injury/tibia.hpp"
#include "results/injury/viscous.hpp"

namespace morvik::py {
namespace {

const Params hic_params{
    "hic", {{"a", "_ChannelIn"}, {"dt", "float"}, {"window", "float", "0.036"}}, "float",
    "Head Injury Criterion: the largest (t2 - t1) * (mean of `a` over [t1, t2])^2.5 over all intervals at "
    "most `window` seconds long. `a` is the resultant head acceleration in g, `dt` the sample interval in "
    "seconds. Fewer than two samples give 0.0; dt must be positive (ValueError). Intervals that hold a NaN "
    "sample (a dropped-out channel) are skipped; every other interval counts. The search visits every "
    "interval, so its time grows with the square of the sampling rate: decimate very fine channels (after "
    "filtering) first."};

const Params hic15_params{
    "hic15", {{"a", "_ChannelIn"}, {"dt", "float"}}, "float",
    "HIC with a 15 ms window: `hic(a, dt, 0.015)`."};

const Params hic36_params{
    "hic36", {{"a", "_ChannelIn"}, {"dt", "float"}}, "float",
    "HIC with a 36 ms window: `hic(a, dt, 0.036)`."};

const Params clip_params{
    "clip", {{"a", "_ChannelIn"}, {"dt", "float"}, {"window", "float", "0.003"}}, "float",
    "The 3 ms clip: the highest acceleration level that `a` (in g) stays at or above for `window` seconds "
    "continuously. A channel no longer than the window gives its minimum; an empty channel gives 0.0. NaN "
    "samples are ignored. dt must be positive (ValueError)."};

const Params severity_index_params{
    "severity_index", {{"a", "_ChannelIn"}, {"dt", "float"}}, "float",
    "Gadd severity index: the time integral of max(a, 0)^2.5, `a` in g and `dt` in seconds. Fewer than two "
    "samples give 0.0; dt must be positive (ValueError)."};

const Params bric_params{
    "bric", {{"wx", "_ChannelIn"}, {"wy", "_ChannelIn"}, {"wz", "_ChannelIn"}, {"crit_x", "float"}, {"crit_y", "float"}, {"crit_z", "float"}}, "float",
    "Brain injury criterion BrIC: the root sum of squares over the three axes of peak |angular velocity| "
    "(rad/s) divided by the axis' critical value."};

const Params ubric_params{
    "ubric", {{"wx", "_ChannelIn"}, {"wy", "_ChannelIn"}, {"wz", "_ChannelIn"}, {"ax", "_ChannelIn"}, {"ay", "_ChannelIn"}, {"az", "_ChannelIn"}, {"crit_wx", "float"}, {"crit_wy", "float"}, {"crit_wz", "float"}, {"crit_ax", "float"}, {"crit_ay", "float"}, {"crit_az", "float"}}, "float",
    "Universal brain injury criterion uBRIC (exponent 2): per axis, w* = peak |angular velocity| / crit_w "
    "and a* = peak |angular acceleration| / crit_a combine as w* + (a* - w*) * exp(-a* / w*) (a* when w* "
    "is 0); the result is the root sum of squares of the three axis terms."};

const Params vc_params{
    "vc", {{"y", "_ChannelIn"}, {"dt", "float"}, {"scaling_factor", "float"}, {"deformation_constant", "float"}}, "float",
    "Viscous criterion: the peak of scaling_factor * (y / deformation_constant) * dy/dt, the velocity from a "
    "fourth-order central difference. `y` is the chest deflection in metres. Fewer than five samples or a "
    "zero deformation constant give 0.0; dt must be positive (ValueError)."};

const Params nij_params{
    "nij", {{"fx", "_ChannelIn"}, {"fz", "_ChannelIn"}, {"my", "_ChannelIn"}, {"distance", "float"}, {"fzc_te", "float"}, {"fzc_co", "float"}, {"myc_fl", "float"}, {"myc_ex", "float"}}, "float",
    "Neck injury criterion Nij: the peak over time of M / Mc + Fz / Fzc, with the occipital-condyle moment "
    "M = my - fx * distance and the critical values of the load's quadrant. Give the compression and extension "
    "criticals (fzc_co, myc_ex) as negative numbers, so that every ratio is positive in its own quadrant."};

const Params nic_params{
    "nic", {{"a_t1", "_ChannelIn"}, {"a_head", "_ChannelIn"}, {"dt", "float"}}, "float",
    "Neck injury criterion NIC for rear impacts: the peak of v_rel^2 + 0.2 * a_rel, with a_rel = a_t1 - a_head "
    "(m/s^2) and v_rel its time integral. An empty channel gives 0.0; dt must be positive (ValueError). A "
    "NaN sample raises ValueError: v_rel integrates from the start, so every later value would be unknown."};

const Params tibia_index_params{
    "tibia_index", {{"mx", "_ChannelIn"}, {"my", "_ChannelIn"}, {"fz", "_ChannelIn"}, {"critical_bending_moment", "float"}, {"critical_compression_force", "float"}}, "float",
    "Tibia Index: the peak of |fz / critical_compression_force| + |sqrt(mx^2 + my^2) / "
    "critical_bending_moment|, moments in N m and force in N."};

// hic, hic15, hic36 and clip share one shape: (a, dt[, window]).
// A criterion's value, or its usage error raised.
PyObject* criterion(Result<double>&& r) {
    return result_to_py(std::move(r), [](double v) { return to_py(v); });
}

template <Result<double> (*Fn)(std::span<const double>, double, double)>
PyObject* windowed(const Params& params, double window, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) {
    Channel a;
    double dt = 0.0;
    return call_function(
        params, args, nargs, kwnames,
        [&](Args& g) { return g.get(0, a) && g.get(1, dt) && (params.count < 3 || g.get(2, window)); },
        [&]() -> PyObject* { return criterion(Fn(span_of(a), dt, window)); });
}

PyObject* py_hic(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return windowed<&injury::hic>(hic_params, 0.036, args, nargs, kwnames);
}

PyObject* py_hic15(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return windowed<&injury::hic>(hic15_params, 0.015, args, nargs, kwnames);
}

PyObject* py_hic36(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return windowed<&injury::hic>(hic36_params, 0.036, args, nargs, kwnames);
}

PyObject* py_clip(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return windowed<&injury::clip>(clip_params, 0.003, args, nargs, kwnames);
}

PyObject* py_severity_index(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Channel a;
    double dt = 0.0;
    return call_function(
        severity_index_params, args, nargs, kwnames, [&](Args& g) { return g.get(0, a) && g.get(1, dt); },
        [&]() -> PyObject* { return criterion(injury::severity_index(span_of(a), dt)); });
}

PyObject* py_bric(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Channel wx, wy, wz;
    injury::Axes crit{};
    return call_function(
        bric_params, args, nargs, kwnames,
        [&](Args& g) {
            return g.get(0, wx) && g.get(1, wy) && g.get(2, wz) && g.get(3, crit.x) && g.get(4, crit.y) &&
                   g.get(5, crit.z);
        },
        [&]() -> PyObject* { return to_py(injury::bric(span_of(wx), span_of(wy), span_of(wz), crit)); });
}

PyObject* py_ubric(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Channel wx, wy, wz, ax, ay, az;
    injury::Axes cw{};
    injury::Axes ca{};
    return call_function(
        ubric_params, args, nargs, kwnames,
        [&](Args& g) {
            return g.get(0, wx) && g.get(1, wy) && g.get(2, wz) && g.get(3, ax) && g.get(4, ay) && g.get(5, az) &&
                   g.get(6, cw.x) && g.get(7, cw.y) && g.get(8, cw.z) && g.get(9, ca.x) && g.get(10, ca.y) &&
                   g.get(11, ca.z);
        },
        [&]() -> PyObject* {
            return to_py(injury::ubric(span_of(wx), span_of(wy), span_of(wz), span_of(ax), span_of(ay), span_of(az),
                                       cw, ca));
        });
}

PyObject* py_vc(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Channel y;
    double dt = 0.0;
    double scaling = 0.0;
    double deformation = 0.0;
    return call_function(
        vc_params, args, nargs, kwnames,
        [&](Args& g) { return g.get(0, y) && g.get(1, dt) && g.get(2, scaling) && g.get(3, deformation); },
        [&]() -> PyObject* { return criterion(injury::vc(span_of(y), dt, scaling, deformation)); });
}

PyObject* py_nij(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Channel fx, fz, my;
    double distance = 0.0;
    injury::NijCriticals crit{};
    return call_function(
        nij_params, args, nargs, kwnames,
        [&](Args& g) {
            return g.get(0, fx) && g.get(1, fz) && g.get(2, my) && g.get(3, distance) && g.get(4, crit.fzc_te) &&
                   g.get(5, crit.fzc_co) && g.get(6, crit.myc_fl) && g.get(7, crit.myc_ex);
        },
        [&]() -> PyObject* { return to_py(injury::nij(span_of(fx), span_of(fz), span_of(my), distance, crit)); });
}

PyObject* py_nic(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Channel t1, head;
    double dt = 0.0;
    return call_function(
        nic_params, args, nargs, kwnames, [&](Args& g) { return g.get(0, t1) && g.get(1, head) && g.get(2, dt); },
        [&]() -> PyObject* { return criterion(injury::nic(span_of(t1), span_of(head), dt)); });
}

PyObject* py_tibia_index(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Channel mx, my, fz;
    double bending = 0.0;
    double compression = 0.0;
    return call_function(
        tibia_index_params, args, nargs, kwnames,
        [&](Args& g) {
            return g.get(0, mx) && g.get(1, my) && g.get(2, fz) && g.get(3, bending) && g.get(4, compression);
        },
        [&]() -> PyObject* {
            return to_py(injury::tibia_index(span_of(mx), span_of(my), span_of(fz), bending, compression));
        });
}

}  // namespace

PyMethodDef hic_def = hic_params.method_def(MORVIK_FASTCALL(py_hic));

PyMethodDef hic15_def = hic15_params.method_def(MORVIK_FASTCALL(py_hic15));

PyMethodDef hic36_def = hic36_params.method_def(MORVIK_FASTCALL(py_hic36));

PyMethodDef clip_def = clip_params.method_def(MORVIK_FASTCALL(py_clip));

PyMethodDef severity_index_def = severity_index_params.method_def(MORVIK_FASTCALL(py_severity_index));

PyMethodDef bric_def = bric_params.method_def(MORVIK_FASTCALL(py_bric));

PyMethodDef ubric_def = ubric_params.method_def(MORVIK_FASTCALL(py_ubric));

PyMethodDef vc_def = vc_params.method_def(MORVIK_FASTCALL(py_vc));

PyMethodDef nij_def = nij_params.method_def(MORVIK_FASTCALL(py_nij));

PyMethodDef nic_def = nic_params.method_def(MORVIK_FASTCALL(py_nic));

PyMethodDef tibia_index_def = tibia_index_params.method_def(MORVIK_FASTCALL(py_tibia_index));

}  // namespace morvik::py
