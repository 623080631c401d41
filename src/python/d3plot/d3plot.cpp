// D3plot and open_d3plot: a d3plot family or intfor file opened for reading,
// with geometry accessors and result blocks as NumPy arrays (zero-copy views
// of the maps where the layout allows).
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "python/d3plot/arrays.hpp"
#include "python/d3plot/d3plot_arg.hpp"
#include "python/d3plot/enum_classes.hpp"
#include "python/d3plot/named_arrays.hpp"
#include "python/numpy_api.hpp"
#include "python/python_methods.hpp"
#include "python/registry.hpp"
#include "results/d3plot/blocks.hpp"
#include "results/d3plot/array_docs.hpp"
#include "results/d3plot/geometry.hpp"

namespace morvik::py {
namespace {

struct D3plotState {
    std::unique_ptr<d3plot::Database> db;
    static PyTypeObject* py_type();
};

using State = D3plotState;

// ----------------------------------------------------------- arguments

// `states`: None (every state), an int, a sequence of ints or a 1-D integer
// NumPy array; the indices as given, resolved against the state count later.
struct StateSelection {
    std::optional<std::vector<std::int64_t>> indices;
};

bool states_type_error() {
    PyErr_SetString(PyExc_TypeError, "states must be None, an int, or a sequence of ints");
    return false;
}

bool from_py(PyObject* obj, StateSelection& out) {
    std::int64_t one = 0;
    if (PyIndex_Check(obj)) {
        if (py::from_py(obj, one)) {
            out.indices = std::vector<std::int64_t>{one};
            return true;
        }
        PyErr_Clear();
    }
    std::vector<std::int64_t> many;
    if (!integers_from_py(obj, many)) {
        // A sequence that breaks its own length (ValueError) or memory that
        // runs out says so; anything of the wrong type gets the one message.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
        PyErr_Clear();
        return states_type_error();
    }
    out.indices = std::move(many);
    return true;
}

// `field` of segment_field: a member of either segment enumeration.
struct FieldArg {
    bool fsifor = false;
    std::size_t index = 0;
};

bool from_py(PyObject* obj, FieldArg& out) {
    PyTypeObject* interface = interface_field_type();
    PyTypeObject* fsifor = fsifor_field_type();
    if (!interface || !fsifor) return false;
    if (Py_TYPE(obj) == interface || Py_TYPE(obj) == fsifor) {
        out.fsifor = Py_TYPE(obj) == fsifor;
        return enum_index(obj, Py_TYPE(obj), out.index);
    }
    PyErr_SetString(PyExc_TypeError, "field must be an InterfaceField or FsiforField");
    return false;
}

Result<std::vector<std::size_t>> selected(const d3plot::Database& db, const StateSelection& sel) {
    if (!sel.indices) return d3plot::all_states(db.num_states());
    return d3plot::resolve_states(db.num_states(), *sel.indices);
}

// ----------------------------------------------------------- results

PyObject* int64_array(std::vector<std::int64_t>&& values, std::int64_t rows, std::int64_t cols) {
    if (cols == 0) return owned_array(std::move(values), {rows});
    return owned_array(std::move(values), {rows, cols});
}

PyObject* connectivity_tuple(d3plot::Connectivity&& conn, std::int64_t nodes_per_row) {
    const auto rows = static_cast<std::int64_t>(conn.rows);
    Ref nodes = Ref::steal(int64_array(std::move(conn.nodes), rows, nodes_per_row));
    if (!nodes) return nullptr;
    Ref parts = Ref::steal(int64_array(std::move(conn.parts), rows, 0));
    if (!parts) return nullptr;
    return PyTuple_Pack(2, nodes.get(), parts.get());
}

PyObject* coordinates_array(std::vector<double>&& xyz, std::uint64_t numnp) {
    return owned_array(std::move(xyz), {static_cast<std::int64_t>(numnp), 3});
}

// ----------------------------------------------------------- records

const char* const kStatesAnnotation = "int | Sequence[int] | npt.NDArray[np.integer] | None";

const Params constructor_params{
    "D3plot", {{"path", "_Path"}}, "D3plot",
    "An LS-DYNA d3plot family or intfor file opened for reading (single-file, structural layout: nodes,\n"
    "solids, thick shells, beams and shells, with optional user numbering). The family (the base file, then\n"
    "d3plot01, d3plot02, ... in numeric order) is memory-mapped; opening decodes the control block and the\n"
    "geometry and indexes every state by its time word. Every array reads by the name lasso-python gives\n"
    "it (`array`, `array_names`, `describe`), and result blocks by kind (`block`), as NumPy arrays:\n"
    "read-only views of the file when the selected states are evenly spaced in one file, copies of just\n"
    "what was selected otherwise. Layouts the control words leave open are refused, naming the word.\n\n"
    "Releases the GIL while the family is opened.",
    Params::Kind::Constructor};
const Params open_params{"open_d3plot", {{"path", "_Path"}}, "D3plot",
                         "Open a d3plot family or intfor file; the same as `D3plot(path)`.\n\n"
                         "Releases the GIL while the family is opened."};
const Params times_params{"D3plot.times", {}, "npt.NDArray[np.float64]", "The time of every state."};
const Params initial_params{"D3plot.initial_coordinates", {}, "npt.NDArray[np.float64]",
                            "Node coordinates of the geometry section, shape (num_nodes, 3)."};
const Params solid_conn_params{
    "D3plot.solid_connectivity", {}, "tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]",
    "Solid connectivity as stored: node numbers (one-based internal numbers), shape (n, 8), and part\n"
    "numbers, shape (n,)."};
const Params shell_conn_params{
    "D3plot.shell_connectivity", {}, "tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]",
    "Shell connectivity as stored: node numbers, shape (n, 4), and part numbers, shape (n,). Rigid shells\n"
    "are included; in an intfor file these are the contact segments."};
const Params node_ids_params{"D3plot.node_ids", {}, "npt.NDArray[np.int64]",
                             "User id of every node (1 ... n without user numbering)."};
const Params solid_ids_params{"D3plot.solid_ids", {}, "npt.NDArray[np.int64]",
                              "User id of every solid (1 ... n without user numbering)."};
const Params shell_ids_params{"D3plot.shell_ids", {}, "npt.NDArray[np.int64]",
                              "User id of every shell (1 ... n without user numbering)."};
const Params part_ids_params{"D3plot.part_ids", {}, "npt.NDArray[np.int64]",
                             "User id of every part (1 ... n without user numbering)."};
const Params available_params{"D3plot.available_blocks", {}, "list[StateBlock]",
                              "The result blocks every state holds, in StateBlock order."};
const Params layout_params{"D3plot.block_layout", {{"block", "StateBlock"}}, "tuple[int, int] | None",
                           "`(count, values per entity)` of a result block, or None when the states do not hold it."};
const Params block_params{
    "D3plot.block", {{"block", "StateBlock"}, {"states", kStatesAnnotation, "None"}},
    "npt.NDArray[np.float32] | npt.NDArray[np.float64]",
    "A result block of the selected states (all by default; negative indices count from the end), shape\n"
    "(n_states, count, values per entity), float32 for single precision and float64 for double. When the\n"
    "states are evenly spaced in one single-precision file the array is a read-only view of the file that\n"
    "keeps this D3plot alive; otherwise it is a copy."};
const Params segment_params{
    "D3plot.segment_field",
    {{"field", "InterfaceField | FsiforField"}, {"states", kStatesAnnotation, "None"}},
    "npt.NDArray[np.float32]",
    "One per-segment field of an interface-force file (InterfaceField) or of an FSIFOR file (FsiforField)\n"
    "for the selected states, shape (n_states, n_segments, width), as float32."};
const Params array_names_params{
    "D3plot.array_names", {}, "list[str]",
    "The names `array` reads from this file, in a fixed order (global values, nodes, solids, thick\n"
    "shells, beams, shells, parts). `D3plot.describe(name)` tells what each holds."};
const Params array_params{
    "D3plot.array",
    {{"name", "str"}, {"states", kStatesAnnotation, "None"}, {"entities", kStatesAnnotation, "None"}},
    "npt.NDArray[Any]",
    "An array by the name lasso-python gives it (`array_names()` lists this file's; `describe(name)`\n"
    "tells shape, units and the control words that decide it). Arrays that change from state to state\n"
    "have the states first: `states` selects them (all by default; an int or a sequence, negative\n"
    "indices counting from the end). `entities` selects positions along the node, element or part axis\n"
    "that follows (all by default). Values are the file's: float32 and int32 for single precision,\n"
    "float64 and int64 for double; node, element and part indexes count from 0, titles are bytes.\n\n"
    "The result is a read-only view of the file, with this D3plot as its base, when the selected states\n"
    "lie evenly spaced in one file and the selected entities are evenly spaced; otherwise a copy of\n"
    "exactly the selected values (never of whole blocks). A name the file does not hold raises KeyError;\n"
    "a name whose place the control words leave open raises RuntimeError naming the word and its value."};
const Params describe_params{
    "D3plot.describe", {{"name", "str"}}, "str",
    "What the array `name` holds: its shape, its meaning in the units of the model and the control\n"
    "words that decide whether a file has it. KeyError for a name that is not documented.",
    Params::Kind::Static};
const Params array_docs_params{
    "_d3plot_array_docs", {}, "list[tuple[str, str, str, str]]",
    "Every documented d3plot array name: (name, shape, meaning, the control words that decide it)."};
const Params header_params{
    "D3plot.header", {}, "dict[str, int | float | str]",
    "The control words by their names in the solver's manual (title, runtime, filetype, ..., idtdt,\n"
    "extra, then the extended words nel20 ... engout): ints, the version as a float, text as str."};
const Params coords_params{"D3plot.node_coordinates", {{"state", "int"}}, "npt.NDArray[np.float64]",
                           "Current node coordinates of one state (a negative index counts from the end), shape\n"
                           "(num_nodes, 3); IndexError for a state out of range.\n\n"
                           "Releases the GIL while reading."};
const Params coords_all_params{"D3plot.node_coordinates_all", {}, "npt.NDArray[np.float64]",
                               "Current node coordinates of every state, shape (num_states, num_nodes, 3).\n\n"
                               "Releases the GIL while reading."};
const Params magnitudes_params{"D3plot.displacement_magnitudes", {{"state", "int"}}, "npt.NDArray[np.float64]",
                               "Distance of every node from its initial position at one state (a negative index counts\n"
                               "from the end), shape (num_nodes,); IndexError for a state out of range.\n\n"
                               "Releases the GIL while computing."};
const Params max_final_params{"D3plot.max_displacement_final", {}, "float",
                              "The largest node displacement of the last state (NaN values ignored).\n\n"
                              "Releases the GIL while computing."};

// ----------------------------------------------------------- opening

PyObject* open_database(const std::string& path) {
    auto db = without_gil([&] { return d3plot::Database::open(path); });
    if (!db) return raise(db.error());
    auto state = std::make_unique<State>();
    state->db = std::move(db.value());
    return wrap(std::move(state));
}

PyObject* construct(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    PathArg path;
    return call_constructor(
        constructor_params, args, kwargs, [&](Args& a) { return a.get(0, path); },
        [&]() { return open_database(path.value); });
}

PyObject* open_d3plot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PathArg path;
    return call_function(
        open_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, path); },
        [&]() { return open_database(path.value); });
}

// ----------------------------------------------------------- properties

template <class Fn>
PyObject* property(PyObject* self, Fn&& fn) {
    return call_noargs<State>(self, Borrow::Shared, [&](State& s) { return fn(*s.db); });
}

PyObject* num_nodes(PyObject* self, void*) {
    return property(self, [](const d3plot::Database& db) { return to_py(db.control().numnp); });
}
PyObject* num_states(PyObject* self, void*) {
    return property(self, [](const d3plot::Database& db) { return to_py(static_cast<std::uint64_t>(db.num_states())); });
}
PyObject* filetype(PyObject* self, void*) {
    return property(self, [](const d3plot::Database& db) { return to_py(db.control().filetype); });
}
PyObject* is_interface_force(PyObject* self, void*) {
    return property(self, [](const d3plot::Database& db) { return to_py(db.control().is_interface_force()); });
}
PyObject* is_fsifor(PyObject* self, void*) {
    return property(self, [](const d3plot::Database& db) { return to_py(db.control().fsifor); });
}

PyObject* repr(PyObject* self) {
    return property(self, [](const d3plot::Database& db) {
        return to_py("D3plot(" + std::to_string(db.control().numnp) + " nodes, " + std::to_string(db.num_states()) +
                     " states)");
    });
}

// ----------------------------------------------------------- methods

// Every method that reads the maps hands its result out through here: a
// member that another program shrank while the read ran gave zeros, never
// values, so the read is refused with the OSError naming that member.
PyObject* checked(const State& s, PyObject* result) {
    if (!result) return nullptr;
    if (Result<void> r = s.db->intact(); !r) {
        Py_DECREF(result);
        return raise(r.error());
    }
    return result;
}

// A method without parameters that reads the database under the GIL.
template <class Fn>
PyObject* reader(const Params& params, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 Fn&& fn) {
    return call_method_noparams<State>(self, Borrow::Shared, params, args, nargs, kwnames,
                                       [&](State& s) -> PyObject* { return checked(s, fn(*s.db)); });
}

PyObject* times(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return reader(times_params, self, args, nargs, kwnames, [](const d3plot::Database& db) {
        std::span<const double> t = db.times();
        return owned_array(std::vector<double>(t.begin(), t.end()));
    });
}

PyObject* initial_coordinates(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return reader(initial_params, self, args, nargs, kwnames, [](const d3plot::Database& db) {
        std::span<const double> xyz = db.initial_coordinates();
        return coordinates_array(std::vector<double>(xyz.begin(), xyz.end()), db.control().numnp);
    });
}

PyObject* solid_connectivity(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return reader(solid_conn_params, self, args, nargs, kwnames, [](const d3plot::Database& db) {
        return connectivity_tuple(d3plot::solid_connectivity(db.control(), db.first()), 8);
    });
}

PyObject* shell_connectivity(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return reader(shell_conn_params, self, args, nargs, kwnames, [](const d3plot::Database& db) {
        return connectivity_tuple(d3plot::shell_connectivity(db.control(), db.first()), 4);
    });
}

PyObject* ids(const Params& params, d3plot::IdKind kind, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
              PyObject* kwnames) {
    return reader(params, self, args, nargs, kwnames, [kind](const d3plot::Database& db) {
        return owned_array(d3plot::user_ids(db.control(), db.first(), kind));
    });
}
PyObject* node_ids(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return ids(node_ids_params, d3plot::IdKind::Node, self, args, nargs, kwnames);
}
PyObject* solid_ids(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return ids(solid_ids_params, d3plot::IdKind::Solid, self, args, nargs, kwnames);
}
PyObject* shell_ids(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return ids(shell_ids_params, d3plot::IdKind::Shell, self, args, nargs, kwnames);
}
PyObject* part_ids(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return ids(part_ids_params, d3plot::IdKind::Part, self, args, nargs, kwnames);
}

PyObject* available_blocks(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return reader(available_params, self, args, nargs, kwnames, [](const d3plot::Database& db) -> PyObject* {
        PyTypeObject* type = state_block_type();
        if (!type) return nullptr;
        std::vector<std::size_t> present;
        for (std::size_t k = 0; k < d3plot::kStateBlockNames.size(); ++k) {
            if (d3plot::block_layout(db.control(), static_cast<d3plot::StateBlock>(k))) present.push_back(k);
        }
        return list_of(present.size(), [&](std::size_t i) { return enum_member(type, present[i]); });
    });
}

PyObject* block_layout(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    StateBlockArg block;
    return call_method<State>(
        self, Borrow::Shared, layout_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, block); },
        [&](State& s) -> PyObject* {
            auto layout = d3plot::block_layout(s.db->control(), block.value);
            if (!layout) return none();
            return to_py(std::make_pair(layout->count, layout->values));
        });
}

PyObject* block(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    StateBlockArg block;
    StateSelection sel;
    return call_method<State>(
        self, Borrow::Shared, block_params, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, block) && a.get(1, sel); },
        [&](State& s) -> PyObject* {
            const d3plot::Database& db = *s.db;
            auto states = selected(db, sel);
            if (!states) return raise(states.error());
            const auto n = static_cast<std::int64_t>(states->size());
            if (auto view = d3plot::block_view(db, block.value, states.value())) {
                const std::int64_t dims[3] = {n, static_cast<std::int64_t>(view->layout.count),
                                              static_cast<std::int64_t>(view->layout.values)};
                const std::int64_t strides[3] = {view->stride, static_cast<std::int64_t>(view->layout.values * 4), 4};
                return checked(s, view_array_strided(NumpyType<float>::num, 3, dims, strides, view->data, self));
            }
            auto layout = d3plot::block_layout(db.control(), block.value);
            if (!layout) return raise(d3plot::block_absent_error(block.value));
            const std::int64_t count = static_cast<std::int64_t>(layout->count);
            const std::int64_t values = static_cast<std::int64_t>(layout->values);
            const std::size_t total = states->size() * layout->words();
            auto copy = [&](auto buffer) -> PyObject* {
                auto r = d3plot::copy_block(db, block.value, states.value(), buffer.data());
                if (!r) return raise(r.error());
                return checked(s, owned_array(std::move(buffer), {n, count, values}));
            };
            if (db.control().word_size == 4) return copy(ArrayBuffer<float>(total));
            return copy(ArrayBuffer<double>(total));
        });
}

PyObject* segment_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    FieldArg field;
    StateSelection sel;
    return call_method<State>(
        self, Borrow::Shared, segment_params, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, field) && a.get(1, sel); },
        [&](State& s) -> PyObject* {
            const d3plot::Database& db = *s.db;
            auto span = field.fsifor
                            ? d3plot::fsifor_field_span(db.control(), static_cast<d3plot::FsiforField>(field.index))
                            : d3plot::interface_field_span(db.control(),
                                                           static_cast<d3plot::InterfaceField>(field.index));
            if (!span) return raise(span.error());
            auto states = selected(db, sel);
            if (!states) return raise(states.error());
            auto values = d3plot::segment_field(db, span.value(), states.value());
            if (!values) return raise(values.error());
            return checked(s, owned_array(std::move(values->values),
                                          {static_cast<std::int64_t>(states->size()),
                                           static_cast<std::int64_t>(values->segments),
                                           static_cast<std::int64_t>(values->width)}));
        });
}

PyObject* array_names(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return reader(array_names_params, self, args, nargs, kwnames, [](const d3plot::Database& db) {
        const auto present = db.arrays().present();
        return list_of(present.size(), [&](std::size_t i) { return to_py(present[i].name); });
    });
}

PyObject* array(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string name;
    StateSelection sel, entities;
    return call_method<State>(
        self, Borrow::Shared, array_params, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, name) && a.get(1, sel) && a.get(2, entities); },
        [&](State& s) -> PyObject* {
            const d3plot::Database& db = *s.db;
            const d3plot::NamedArray* found = db.arrays().find(name);
            if (!found) return raise(db.arrays().missing(name));
            const d3plot::NamedArray& a = *found;
            if (a.home == d3plot::ArrayHome::Geometry && sel.indices) {
                return raise(ErrorKind::Usage, name + " is the same in every state: it takes no states");
            }
            auto states = selected(db, sel);
            if (!states) return raise(states.error());
            std::optional<std::vector<std::uint64_t>> positions;
            if (entities.indices) {
                if (!a.per_entity || a.shape.empty()) {
                    return raise(ErrorKind::Usage, name + " has no node, element or part axis to select from");
                }
                auto resolved = d3plot::resolve_entities(a.shape[0], *entities.indices);
                if (!resolved) return raise(resolved.error());
                positions = std::move(resolved.value());
            }
            d3plot::ArraySelection selection{states.value(), std::nullopt};
            if (positions) selection.entities = std::span<const std::uint64_t>(*positions);
            return checked(s, named_array(db, a, selection, self));
        });
}

PyObject* describe(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string name;
    return call_function(
        describe_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, name); },
        [&]() -> PyObject* {
            const d3plot::ArrayDoc* doc = d3plot::array_doc(name);
            if (!doc) return raise(ErrorKind::NotFound, "unknown d3plot array name '" + name + "'");
            return to_py(std::string(doc->name) + " " + std::string(doc->shape) + ": " + std::string(doc->meaning) +
                         ". Present when: " + std::string(doc->words) + ".");
        });
}

PyObject* array_docs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_function(
        array_docs_params, args, nargs, kwnames, [](Args&) { return true; },
        []() -> PyObject* {
            const auto docs = d3plot::array_docs();
            return list_of(docs.size(), [&](std::size_t i) {
                const d3plot::ArrayDoc& d = docs[i];
                return to_py(std::make_tuple(std::string(d.name), std::string(d.shape), std::string(d.meaning),
                                             std::string(d.words)));
            });
        });
}

PyObject* header(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return reader(header_params, self, args, nargs, kwnames,
                  [](const d3plot::Database& db) { return header_dict(db); });
}

PyObject* node_coordinates(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::int64_t asked = 0;
    return call_method<State>(
        self, Borrow::Shared, coords_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, asked); },
        [&](State& s) -> PyObject* {
            const d3plot::Database& db = *s.db;
            auto resolved = d3plot::resolve_state(db, asked);
            if (!resolved) return raise(resolved.error());
            const std::size_t state = resolved.value();
            auto xyz = without_gil([&]() -> Result<std::vector<double>> {
                std::vector<double> out(db.control().numnp * 3);
                auto r = d3plot::node_coordinates(db, state, out.data());
                if (!r) return std::move(r).error();
                return out;
            });
            if (!xyz) return raise(xyz.error());
            return checked(s, coordinates_array(std::move(xyz.value()), db.control().numnp));
        });
}

PyObject* node_coordinates_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<State>(
        self, Borrow::Shared, coords_all_params, args, nargs, kwnames, [&](State& s) -> PyObject* {
            const d3plot::Database& db = *s.db;
            const auto numnp = static_cast<std::int64_t>(db.control().numnp);
            const auto states = static_cast<std::int64_t>(db.num_states());
            // Checked before anything is allocated (IU = 0 fails).
            if (db.control().iu == 0) return raise(d3plot::no_displacements_error());
            ArrayBuffer<double> xyz(db.num_states() * db.control().numnp * 3);
            auto r = without_gil([&] { return d3plot::node_coordinates_all(db, xyz.data()); });
            if (!r) return raise(r.error());
            return checked(s, owned_array(std::move(xyz), {states, numnp, 3}));
        });
}

PyObject* displacement_magnitudes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::int64_t asked = 0;
    return call_method<State>(
        self, Borrow::Shared, magnitudes_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, asked); },
        [&](State& s) -> PyObject* {
            auto state = d3plot::resolve_state(*s.db, asked);
            if (!state) return raise(state.error());
            auto m = without_gil([&] { return d3plot::displacement_magnitudes(*s.db, state.value()); });
            if (!m) return raise(m.error());
            return checked(s, owned_array(std::move(m.value())));
        });
}

PyObject* max_displacement_final(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<State>(self, Borrow::Shared, max_final_params, args, nargs, kwnames,
                                       [&](State& s) -> PyObject* {
                                           auto m = without_gil([&] { return d3plot::max_displacement_final(*s.db); });
                                           if (!m) return raise(m.error());
                                           return checked(s, to_py(m.value()));
                                       });
}

const Params mesh_params{
    "D3plot.mesh", {{"state", "int | None", "None"}}, "pyvista.UnstructuredGrid",
    "The geometry as a pyvista UnstructuredGrid: the initial coordinates as points, a cell for every solid, "
    "thick shell, beam and shell (in that order), cell data `part_id` (the user's part ids) and "
    "`element_id`, point data `node_id`. With a state (negative counts from the end): point data "
    "`displacement` (that state's coordinates minus the initial ones, so `warp_by_vector` does not add the "
    "geometry twice), `node_velocity` and `node_acceleration` where the file has them, and as cell data each "
    "element result the file holds for that state under its `array` name (stress, effective plastic "
    "strain, thickness, deletion flags, ...), one row per cell with the values of its integration points "
    "or layers side by side, NaN for the cells of other classes (and for rigid shells, which have no "
    "results). Values are copied into the grid. Needs pyvista (`pip install morvik[vtk]`)."};
const Params write_vtk_params{
    "D3plot.write_vtk", {{"folder", "_Path"}, {"states", kStatesAnnotation, "None"}}, "str",
    "Writes `mesh(state)` of each state (all by default) to `<folder>/d3plot_<state>.vtu` and a ParaView "
    "series `<folder>/d3plot.pvd` that lists them with their times; returns the .pvd's path. The folder is "
    "created if needed; every file is written whole (to a temporary name, then renamed). Needs pyvista "
    "(`pip install morvik[vtk]`)."};
const Params repr_html_params{"D3plot._repr_html_", {}, "str",
                              "The d3plot as an HTML table for Jupyter: counts of nodes, elements and parts, its "
                              "states and their times, and its result blocks."};
const PythonMethod mesh_method{mesh_params, "morvik._meshes", "d3plot_mesh"};
const PythonMethod write_vtk_method{write_vtk_params, "morvik._meshes", "d3plot_write_vtk"};
const PythonMethod repr_html_method{repr_html_params, "morvik._views", "d3plot_html"};

PyMethodDef methods[] = {
    times_params.method_def(MORVIK_FASTCALL(times)),
    initial_params.method_def(MORVIK_FASTCALL(initial_coordinates)),
    solid_conn_params.method_def(MORVIK_FASTCALL(solid_connectivity)),
    shell_conn_params.method_def(MORVIK_FASTCALL(shell_connectivity)),
    node_ids_params.method_def(MORVIK_FASTCALL(node_ids)),
    solid_ids_params.method_def(MORVIK_FASTCALL(solid_ids)),
    shell_ids_params.method_def(MORVIK_FASTCALL(shell_ids)),
    part_ids_params.method_def(MORVIK_FASTCALL(part_ids)),
    available_params.method_def(MORVIK_FASTCALL(available_blocks)),
    layout_params.method_def(MORVIK_FASTCALL(block_layout)),
    block_params.method_def(MORVIK_FASTCALL(block)),
    segment_params.method_def(MORVIK_FASTCALL(segment_field)),
    array_names_params.method_def(MORVIK_FASTCALL(array_names)),
    array_params.method_def(MORVIK_FASTCALL(array)),
    describe_params.method_def(MORVIK_FASTCALL(describe)),
    header_params.method_def(MORVIK_FASTCALL(header)),
    coords_params.method_def(MORVIK_FASTCALL(node_coordinates)),
    coords_all_params.method_def(MORVIK_FASTCALL(node_coordinates_all)),
    magnitudes_params.method_def(MORVIK_FASTCALL(displacement_magnitudes)),
    max_final_params.method_def(MORVIK_FASTCALL(max_displacement_final)),
    python_method_def<mesh_method>(),
    python_method_def<write_vtk_method>(),
    python_method_def<repr_html_method>(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getsets[] = {
    {"num_nodes", num_nodes, readonly_setter, "Number of nodes (NUMNP).", nullptr},
    {"num_states", num_states, readonly_setter, "Number of states in the family.", nullptr},
    {"filetype", filetype, readonly_setter, "FILETYPE of the control block: 1 for a d3plot, 4 for an intfor file.",
     nullptr},
    {"is_interface_force", is_interface_force, readonly_setter, "True for an interface-force file (FILETYPE 4).",
     nullptr},
    {"is_fsifor", is_fsifor, readonly_setter, "True when the segment values are FSIFOR values (negative NV2D).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ClassSpec class_spec{"D3plot", constructor_params.docstring(), methods, getsets, repr, construct};
PyTypeObject* type_cache = nullptr;

}  // namespace

PyTypeObject* D3plotState::py_type() { return class_type(class_spec, type_cache); }
PyTypeObject* d3plot_type() { return D3plotState::py_type(); }

PyObject* with_d3plot(PyObject* obj, const std::function<PyObject*(const d3plot::Database&)>& run) {
    PyTypeObject* type = d3plot_type();
    if (!type) return nullptr;
    if (Py_TYPE(obj) != type) return raise_not_instance(obj, "D3plot");
    BorrowGuard guard(reinterpret_cast<InstanceBase*>(obj), Borrow::Shared);
    if (!guard.ok()) return nullptr;
    return run(*state_of<D3plotState>(obj)->db);
}

PyMethodDef open_d3plot_def = open_params.method_def(MORVIK_FASTCALL(open_d3plot));
PyMethodDef d3plot_array_docs_def = array_docs_params.method_def(MORVIK_FASTCALL(array_docs));

}  // namespace morvik::py
