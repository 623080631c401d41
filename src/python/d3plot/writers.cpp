// D3plotWriter and IntforWriter: builders that turn arrays into new
// single-precision d3plot and intfor files.
#include <memory>
#include <optional>
#include <string>

#include "platform/bytes.hpp"
#include "python/d3plot/arrays.hpp"
#include "python/d3plot/durable.hpp"
#include "python/numpy_api.hpp"
#include "python/registry.hpp"
#include "results/d3plot/family.hpp"
#include "results/d3plot/intfor_writer.hpp"
#include "results/d3plot/writer.hpp"

namespace morvik::py {
namespace {

const char* const kRealArray = "npt.NDArray[np.integer] | npt.NDArray[np.floating]";
const char* const kRealArrayOrNone = "npt.NDArray[np.integer] | npt.NDArray[np.floating] | None";

// The whole file as bytes, assembled straight into the bytes object.
template <class Builder>
PyObject* file_bytes(const Builder& b) {
    auto size = b.checked_size();
    if (!size) return raise(size.error());
    const d3plot::FilePieces pieces = b.assemble();
    PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size.value()));
    if (!out) return nullptr;
    pieces.copy_to(PyBytes_AsString(out));
    return out;
}

// Assembles under the GIL, then writes the file atomically without it:
// the large arrays go from the builder to the file without another copy.
template <class Builder>
PyObject* write_file(const Builder& b, const std::string& path, bool durable) {
    auto size = b.checked_size();
    if (!size) return raise(size.error());
    const d3plot::FilePieces pieces = b.assemble();
    const std::vector<std::string_view> views = pieces.views();
    auto written = without_gil([&]() -> Result<void> {
        // Members of an earlier family beside it would be read as its states.
        if (auto fresh = d3plot::refuse_stale_members(path, 1); !fresh) return fresh;
        return write_file_atomic(path, std::span<const std::string_view>(views), durability_of(durable));
    });
    if (!written) return raise(written.error());
    return none();
}

std::optional<std::vector<std::int32_t>> values_of(std::optional<Int32List>&& list) {
    if (!list) return std::nullopt;
    return std::move(list->values);
}

// ================================================================ D3plotWriter

struct D3plotWriterState {
    d3plot::D3plotBuilder builder;
    static PyTypeObject* py_type();
};
using WState = D3plotWriterState;

const Params writer_params{
    "D3plotWriter", {{"node_coords", kRealArray}, {"title", "str | None", "None"}}, "D3plotWriter",
    "Builds a single-precision d3plot from arrays: node coordinates (read flat, x, y, z per node),\n"
    "4-node shells, 8-node solids, user ids, states of current coordinates with optional velocities and\n"
    "accelerations, and optional solid and shell result blocks. Nothing is written until `to_bytes` or\n"
    "`write`; the file reopens with `D3plot`.",
    Params::Kind::Constructor};
const Params add_shells_params{"D3plotWriter.add_shells",
                               {{"conn", "npt.NDArray[np.integer]"}, {"parts", "Sequence[int] | npt.NDArray[np.integer] | None", "None"}}, "None",
                               "Append shells: `conn` of shape (M, 4) holds node numbers (1-based); row i takes part\n"
                               "`parts[i]` while `parts` has one, else 1."};
const Params add_solids_params{"D3plotWriter.add_solids",
                               {{"conn", "npt.NDArray[np.integer]"}, {"parts", "Sequence[int] | npt.NDArray[np.integer] | None", "None"}}, "None",
                               "Append solids: `conn` of shape (M, 8), parts as for `add_shells`."};
const Params set_ids_params{
    "D3plotWriter.set_ids",
    {{"node_ids", "Sequence[int] | npt.NDArray[np.integer] | None", "None"},
     {"shell_ids", "Sequence[int] | npt.NDArray[np.integer] | None", "None"},
     {"solid_ids", "Sequence[int] | npt.NDArray[np.integer] | None", "None"},
     {"part_ids", "Sequence[int] | npt.NDArray[np.integer] | None", "None"}},
    "None",
    "Set user ids (32-bit values); each list given replaces the earlier one. Node, shell and solid lists\n"
    "must match their counts when the file is written; part ids follow the part numbers 1, 2, ..."};
const Params add_state_params{
    "D3plotWriter.add_state",
    {{"time", "float"}, {"disp", kRealArray}, {"vel", kRealArrayOrNone, "None"},
     {"acc", kRealArrayOrNone, "None"}},
    "None",
    "Append a state: its time and the current coordinates of every node (3 x num_nodes values), with\n"
    "velocities and accelerations when given. The first state decides whether every state has them."};
const Params solid_results_params{
    "D3plotWriter.set_solid_results", {{"results", kRealArray}}, "None",
    "Set every state's solid values: an array of shape (n_states, n_solids, values per solid)."};
const Params shell_results_params{
    "D3plotWriter.set_shell_results", {{"results", kRealArray}}, "None",
    "Set every state's shell values: an array of shape (n_states, n_shells, values per shell)."};
const Params writer_to_bytes_params{"D3plotWriter.to_bytes", {}, "bytes", "The d3plot file as bytes."};
const Params writer_write_params{"D3plotWriter.write", {{"path", "_Path"}, {"durable", "bool", "True"}}, "None",
                                 "Write the d3plot file to `path`, replacing it whole.\n\n" MORVIK_DURABLE_DOC
                                 "\n\nReleases the GIL while writing."};

// A mutating builder call: converted arguments, an exclusive borrow, and
// the builder's result (array memory is NumPy's, so every builder call
// converts what it keeps before returning).
template <class State, class Convert, class Run>
PyObject* mutate(const Params& params, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames, Convert&& convert, Run&& run) {
    return call_method<State>(self, Borrow::Exclusive, params, args, nargs, kwnames, convert,
                               [&](State& s) -> PyObject* {
                                   Result<void> r = run(s.builder);
                                   if (!r) return raise(r.error());
                                   return none();
                               });
}

PyObject* writer_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    RealArray coords;
    std::string title;
    return call_constructor(
        writer_params, args, kwargs, [&](Args& a) { return a.get(0, coords) && a.get(1, title); },
        [&]() -> PyObject* {
            auto b = d3plot::D3plotBuilder::create(coords.reals(), title);
            if (!b) return raise(b.error());
            return wrap(std::make_unique<WState>(WState{std::move(b.value())}));
        });
}

PyObject* element_call(const Params& params, bool solids, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    Int32Rows conn;
    Int32List parts;
    return mutate<WState>(params, self, args, nargs, kwnames, [&](Args& a) { return a.get(0, conn) && a.get(1, parts); },
                  [&](d3plot::D3plotBuilder& b) {
                      return solids ? b.add_solids(conn.values, conn.columns, parts.values)
                                    : b.add_shells(conn.values, conn.columns, parts.values);
                  });
}

PyObject* add_shells(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return element_call(add_shells_params, false, self, args, nargs, kwnames);
}

PyObject* add_solids(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return element_call(add_solids_params, true, self, args, nargs, kwnames);
}

PyObject* set_ids(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::optional<Int32List> nodes, shells, solids, parts;
    return mutate<WState>(
        set_ids_params, self, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, nodes) && a.get(1, shells) && a.get(2, solids) && a.get(3, parts); },
        [&](d3plot::D3plotBuilder& b) -> Result<void> {
            b.set_ids(values_of(std::move(nodes)), values_of(std::move(shells)), values_of(std::move(solids)),
                      values_of(std::move(parts)));
            return {};
        });
}

PyObject* add_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    double time = 0.0;
    RealArray disp;
    std::optional<RealArray> vel, acc;
    return mutate<WState>(
        add_state_params, self, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, time) && a.get(1, disp) && a.get(2, vel) && a.get(3, acc); },
        [&](d3plot::D3plotBuilder& b) {
            return b.add_state(time, disp.reals(), vel ? std::optional(vel->reals()) : std::nullopt,
                               acc ? std::optional(acc->reals()) : std::nullopt);
        });
}

PyObject* results_call(const Params& params, bool solids, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    RealArray results;
    return mutate<WState>(params, self, args, nargs, kwnames, [&](Args& a) { return a.get(0, results); },
                  [&](d3plot::D3plotBuilder& b) -> Result<void> {
                      const d3plot::Reals values = results.reals();  // also fills results.shape
                      if (results.shape.size() != 3) {
                          return make_error(ErrorKind::Usage, std::string(solids ? "solid" : "shell") +
                                                                  " results must have shape (n_states, n_elements, vars)");
                      }
                      const std::array<std::uint64_t, 3> shape = {static_cast<std::uint64_t>(results.shape[0]),
                                                                  static_cast<std::uint64_t>(results.shape[1]),
                                                                  static_cast<std::uint64_t>(results.shape[2])};
                      if (solids) b.set_solid_results(values, shape);
                      else b.set_shell_results(values, shape);
                      return {};
                  });
}

PyObject* set_solid_results(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return results_call(solid_results_params, true, self, args, nargs, kwnames);
}

PyObject* set_shell_results(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return results_call(shell_results_params, false, self, args, nargs, kwnames);
}

PyObject* writer_to_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<WState>(self, Borrow::Shared, writer_to_bytes_params, args, nargs, kwnames,
                                        [](WState& s) { return file_bytes(s.builder); });
}

PyObject* writer_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PathArg path;
    bool durable = true;
    return call_method<WState>(self, Borrow::Shared, writer_write_params, args, nargs, kwnames,
                               [&](Args& a) { return a.get(0, path) && a.get(1, durable); },
                               [&](WState& s) { return write_file(s.builder, path.value, durable); });
}

PyMethodDef writer_methods[] = {
    add_shells_params.method_def(MORVIK_FASTCALL(add_shells)),
    add_solids_params.method_def(MORVIK_FASTCALL(add_solids)),
    set_ids_params.method_def(MORVIK_FASTCALL(set_ids)),
    add_state_params.method_def(MORVIK_FASTCALL(add_state)),
    solid_results_params.method_def(MORVIK_FASTCALL(set_solid_results)),
    shell_results_params.method_def(MORVIK_FASTCALL(set_shell_results)),
    writer_to_bytes_params.method_def(MORVIK_FASTCALL(writer_to_bytes)),
    writer_write_params.method_def(MORVIK_FASTCALL(writer_write)),
    {nullptr, nullptr, 0, nullptr},
};

ClassSpec writer_spec{"D3plotWriter", writer_params.docstring(), writer_methods, nullptr, nullptr, writer_new};
PyTypeObject* writer_cache = nullptr;

// ================================================================ IntforWriter

struct IntforWriterState {
    d3plot::IntforBuilder builder;
    static PyTypeObject* py_type();
};
using IState = IntforWriterState;

const Params intfor_params{
    "IntforWriter",
    {{"node_coords", kRealArray}, {"n_interfaces", "int", "1"}, {"title", "str | None", "None"}},
    "IntforWriter",
    "Builds a single-precision interface-force (intfor) or FSIFOR file from node coordinates, contact\n"
    "segments and states of node motion with per-segment values. Nothing is written until `to_bytes`\n"
    "or `write`; the file reopens with `D3plot`.",
    Params::Kind::Constructor};
const Params add_segments_params{
    "IntforWriter.add_segments", {{"conn", "npt.NDArray[np.integer]"}, {"ids", "Sequence[int] | npt.NDArray[np.integer] | None", "None"}},
    "None",
    "Append contact segments: `conn` of shape (M, 4); segment i takes id `ids[i]` while `ids` has one,\n"
    "else i + 1 (counting the rows of this call)."};
const Params set_node_ids_params{"IntforWriter.set_node_ids", {{"node_ids", "Sequence[int] | npt.NDArray[np.integer]"}}, "None",
                                 "Set the node user ids (32-bit values, one per node)."};
const Params set_fields_params{
    "IntforWriter.set_fields",
    {{"wear", "int", "0"}, {"pressure", "int", "0"}, {"shear", "int", "0"}, {"force", "int", "0"}, {"gap", "int", "0"}},
    "None",
    "Set the values per segment of each interface field (Wear, Pressure, Shear, Force, Gap), leaving\n"
    "FSIFOR mode. Counts whose sum exceeds 2**64 - 1 raise OverflowError and change nothing."};
const Params set_fsifor_params{"IntforWriter.set_fsifor", {{"n", "int"}}, "None",
                               "Write an FSIFOR file with `n` values per segment (the field counts become 0)."};
const Params intfor_add_state_params{
    "IntforWriter.add_state",
    {{"time", "float"}, {"disp", kRealArray}, {"vel", kRealArray}, {"segment_values", kRealArray}},
    "None",
    "Append a state: its time, the current coordinates and velocities of every node (3 x num_nodes\n"
    "values each) and n_segments x nv2d segment values."};
const Params intfor_to_bytes_params{"IntforWriter.to_bytes", {}, "bytes", "The intfor file as bytes."};
const Params intfor_write_params{"IntforWriter.write", {{"path", "_Path"}, {"durable", "bool", "True"}}, "None",
                                 "Write the intfor file to `path`, replacing it whole.\n\n" MORVIK_DURABLE_DOC
                                 "\n\nReleases the GIL while writing."};

PyObject* intfor_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    RealArray coords;
    std::uint64_t interfaces = 1;
    std::string title;
    return call_constructor(
        intfor_params, args, kwargs,
        [&](Args& a) { return a.get(0, coords) && a.get(1, interfaces) && a.get(2, title); },
        [&]() -> PyObject* {
            auto b = d3plot::IntforBuilder::create(coords.reals(), interfaces, title);
            if (!b) return raise(b.error());
            return wrap(std::make_unique<IState>(IState{std::move(b.value())}));
        });
}

PyObject* add_segments(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Int32Rows conn;
    Int32List ids;
    return mutate<IState>(add_segments_params, self, args, nargs, kwnames,
                         [&](Args& a) { return a.get(0, conn) && a.get(1, ids); },
                         [&](d3plot::IntforBuilder& b) { return b.add_segments(conn.values, conn.columns, ids.values); });
}

PyObject* set_node_ids(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Int32List ids;
    return mutate<IState>(set_node_ids_params, self, args, nargs, kwnames, [&](Args& a) { return a.get(0, ids); },
                         [&](d3plot::IntforBuilder& b) -> Result<void> {
                             b.set_node_ids(std::move(ids.values));
                             return {};
                         });
}

PyObject* set_fields(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<std::uint64_t, 5> counts{};
    return mutate<IState>(
        set_fields_params, self, args, nargs, kwnames,
        [&](Args& a) {
            return a.get(0, counts[0]) && a.get(1, counts[1]) && a.get(2, counts[2]) && a.get(3, counts[3]) &&
                   a.get(4, counts[4]);
        },
        [&](d3plot::IntforBuilder& b) { return b.set_fields(counts); });
}

PyObject* set_fsifor(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::uint64_t n = 0;
    return mutate<IState>(set_fsifor_params, self, args, nargs, kwnames, [&](Args& a) { return a.get(0, n); },
                         [&](d3plot::IntforBuilder& b) -> Result<void> {
                             b.set_fsifor(n);
                             return {};
                         });
}

PyObject* intfor_add_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    double time = 0.0;
    RealArray disp, vel, values;
    return mutate<IState>(
        intfor_add_state_params, self, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, time) && a.get(1, disp) && a.get(2, vel) && a.get(3, values); },
        [&](d3plot::IntforBuilder& b) { return b.add_state(time, disp.reals(), vel.reals(), values.reals()); });
}

PyObject* intfor_nv2d(PyObject* self, void*) {
    return call_noargs<IState>(self, Borrow::Shared, [](IState& s) { return to_py(s.builder.nv2d()); });
}

PyObject* intfor_to_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<IState>(self, Borrow::Shared, intfor_to_bytes_params, args, nargs, kwnames,
                                        [](IState& s) { return file_bytes(s.builder); });
}

PyObject* intfor_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PathArg path;
    bool durable = true;
    return call_method<IState>(self, Borrow::Shared, intfor_write_params, args, nargs, kwnames,
                               [&](Args& a) { return a.get(0, path) && a.get(1, durable); },
                               [&](IState& s) { return write_file(s.builder, path.value, durable); });
}

PyMethodDef intfor_methods[] = {
    add_segments_params.method_def(MORVIK_FASTCALL(add_segments)),
    set_node_ids_params.method_def(MORVIK_FASTCALL(set_node_ids)),
    set_fields_params.method_def(MORVIK_FASTCALL(set_fields)),
    set_fsifor_params.method_def(MORVIK_FASTCALL(set_fsifor)),
    intfor_add_state_params.method_def(MORVIK_FASTCALL(intfor_add_state)),
    intfor_to_bytes_params.method_def(MORVIK_FASTCALL(intfor_to_bytes)),
    intfor_write_params.method_def(MORVIK_FASTCALL(intfor_write)),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef intfor_getsets[] = {
    {"nv2d", intfor_nv2d, readonly_setter,
     "Values per segment: n in FSIFOR mode, else the sum of the five field counts.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ClassSpec intfor_spec{"IntforWriter", intfor_params.docstring(), intfor_methods, intfor_getsets, nullptr, intfor_new};
PyTypeObject* intfor_cache = nullptr;

}  // namespace

PyTypeObject* D3plotWriterState::py_type() { return class_type(writer_spec, writer_cache); }
PyTypeObject* IntforWriterState::py_type() { return class_type(intfor_spec, intfor_cache); }
PyTypeObject* d3plot_writer_type() { return D3plotWriterState::py_type(); }
PyTypeObject* intfor_writer_type() { return IntforWriterState::py_type(); }

}  // namespace morvik::py
