// D3plotWriter and IntforWriter: builders that turn arrays into new d3plot
// files (single or double precision) and single-precision intfor files.
#include <memory>
#include <optional>
#include <string>

#include "platform/bytes.hpp"
#include "python/d3plot/arrays.hpp"
#include "python/d3plot/d3plot_arg.hpp"
#include "python/d3plot/durable.hpp"
#include "python/numpy_api.hpp"
#include "python/registry.hpp"
#include "results/d3plot/family.hpp"
#include "results/d3plot/family_copy.hpp"
#include "results/d3plot/intfor_writer.hpp"
#include "results/d3plot/writer.hpp"

namespace morvik::py {
namespace {

// Type annotation text for arguments read into RealArray, which accepts integer or floating NumPy
// arrays. Each Params entry carries it as its second element.
const char* const kRealArray = "npt.NDArray[np.integer] | npt.NDArray[np.floating]";
const char* const kRealArrayOrNone = "npt.NDArray[np.integer] | npt.NDArray[np.floating] | None";

// The whole file as bytes, assembled straight into the bytes object.
template <class Builder>
PyObject* file_bytes(const Builder& b) {
    // The size is checked before anything is assembled, so an error such as an oversize file is
    // raised without building the pieces. The size it reports is also the exact length of the
    // bytes object allocated below.
    auto size = b.checked_size();
    if (!size) return raise(size.error());
    const d3plot::FilePieces pieces = b.assemble();
    // Passing nullptr asks for an uninitialised bytes object of that length. It is then filled in
    // place, so the file never exists as a separate joined buffer. On failure the call has already
    // set MemoryError, and returning nullptr passes that on.
    PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size.value()));
    if (!out) return nullptr;
    // Copies the pieces into the bytes object's own storage. The object is not yet shared, so
    // writing into it is allowed.
    pieces.copy_to(PyBytes_AsString(out));
    return out;
}

// Assembles under the GIL, then writes the file atomically without it:
// the large arrays go from the builder to the file without another copy.
template <class Builder>
PyObject* write_file(const Builder& b, const std::string& path, bool durable) {
    // Only the check matters here. The pieces are written as views, so the total length is never
    // used to allocate anything.
    auto size = b.checked_size();
    if (!size) return raise(size.error());
    const d3plot::FilePieces pieces = b.assemble();
    // The views point into `pieces`, which stays alive until without_gil returns, so the writer
    // reads the builder's arrays directly.
    const std::vector<std::string_view> views = pieces.views();
    // Nothing inside the lambda touches a Python object: the path is a std::string and the data
    // are string_views. The GIL can therefore be released for the whole disk write.
    auto written = without_gil([&]() -> Result<void> {
        // Members of an earlier family beside it would be read as its states.
        if (auto fresh = d3plot::refuse_stale_members(path, 1); !fresh) return fresh;
        return write_file_atomic(path, std::span<const std::string_view>(views), durability_of(durable));
    });
    // The error is raised only after without_gil has reacquired the GIL, because setting a Python
    // exception needs it.
    if (!written) return raise(written.error());
    return none();
}

// Moves an optional list's values out, keeping "not given" (nullopt) apart from a given empty
// list. set_ids relies on this, since only lists actually passed replace earlier ones.
std::optional<std::vector<std::int32_t>> values_of(std::optional<Int32List>&& list) {
    if (!list) return std::nullopt;
    return std::move(list->values);
}

// ================================================================ D3plotWriter

struct D3plotWriterState {
    // The whole writer lives in this builder, from geometry and ids to states and layout. Each
    // Python method borrows the state and calls one builder method.
    d3plot::D3plotBuilder builder;
    static PyTypeObject* py_type();
};
using WState = D3plotWriterState;

// Annotation for optional integer lists read into Int32List, such as parts, ids and user ids.
const char* const kIntegers = "Sequence[int] | npt.NDArray[np.integer] | None";

// The argument order here must match the indices used with a.get in writer_new: 0 is coords, 1 is
// title and 2 is double_precision. The same pairing of Params order and a.get index holds for
// every Params below.
const Params writer_params{
    "D3plotWriter",
    {{"node_coords", kRealArray}, {"title", "str | None", "None"}, {"double_precision", "bool", "False"}},
    "D3plotWriter",
    "Builds a d3plot from arrays: node coordinates (read flat, x, y, z per node), solids, thick shells,\n"
    "beams and shells with their parts, user ids, part titles, states of current coordinates with\n"
    "optional velocities and accelerations, and every result by the name `D3plot.array` gives it\n"
    "(`set_array`), or solid and shell results as raw blocks. The control words follow from what is\n"
    "given; `set_layout` declares MAXINT, NEIPH, NEIPS, NEIPB, IOSHL and ISTRN where the arrays do not\n"
    "decide them, and `from_d3plot` starts from a whole family. Words are 4 bytes, or 8 with\n"
    "`double_precision`. Nothing is written until `to_bytes` or `write`; the file reopens with `D3plot`.",
    Params::Kind::Constructor};
// Static method whose single argument is taken raw. with_d3plot, not the Args converter, checks
// that it is a D3plot.
const Params from_d3plot_params{
    "D3plotWriter.from_d3plot", {{"d3plot", "D3plot"}}, "D3plotWriter",
    "A writer holding everything of an opened family: geometry, ids, parts, titles, material types, the\n"
    "output flags of its control block and every state with each of its arrays, in its precision, ready\n"
    "to write or to change (`set_array`, `add_state`). Families holding what the writer does not write\n"
    "(SPH, airbags, rigid bodies, road surfaces, ten-node solids, rigid-wall values, interface forces)\n"
    "or arrays the reader refuses raise ValueError naming the control word.",
    Params::Kind::Static};
// The four element Params share one argument list, conn and parts, so element_call can read them
// all with the same indices.
const Params add_shells_params{"D3plotWriter.add_shells", {{"conn", "npt.NDArray[np.integer]"}, {"parts", kIntegers, "None"}},
                               "None",
                               "Append shells: `conn` of shape (M, 4) holds node numbers (1 ... num_nodes); row i takes\n"
                               "part `parts[i]` while `parts` has one, else 1. Part numbers count from 1 (part_ids gives\n"
                               "their user ids). Rows naming a node that does not exist, or a part below 1, raise\n"
                               "ValueError and nothing is added."};
const Params add_solids_params{"D3plotWriter.add_solids", {{"conn", "npt.NDArray[np.integer]"}, {"parts", kIntegers, "None"}},
                               "None", "Append solids: `conn` of shape (M, 8), checked and with parts as for `add_shells`."};
const Params add_thick_shells_params{
    "D3plotWriter.add_thick_shells", {{"conn", "npt.NDArray[np.integer]"}, {"parts", kIntegers, "None"}}, "None",
    "Append thick shells: `conn` of shape (M, 8), checked and with parts as for `add_shells`."};
const Params add_beams_params{
    "D3plotWriter.add_beams", {{"conn", "npt.NDArray[np.integer]"}, {"parts", kIntegers, "None"}}, "None",
    "Append beams: `conn` of shape (M, 3), the two nodes and the orientation node (0 for none), or\n"
    "(M, 5) with the two further words the solver writes; parts as for `add_shells`."};
// Six optional lists, in the order set_ids reads them with a.get(0) to a.get(5).
const Params set_ids_params{
    "D3plotWriter.set_ids",
    {{"node_ids", kIntegers, "None"},
     {"shell_ids", kIntegers, "None"},
     {"solid_ids", kIntegers, "None"},
     {"part_ids", kIntegers, "None"},
     {"beam_ids", kIntegers, "None"},
     {"thick_shell_ids", kIntegers, "None"}},
    "None",
    "Set user ids (32-bit values); each list given replaces the earlier one. Node and element lists\n"
    "must match their counts when the file is written; part ids follow the part numbers 1, 2, ..."};
// Titles are read by the TitleList converter below. The ids are optional, and numbers 1, 2, ...
// are supplied when they are absent.
const Params set_titles_params{
    "D3plotWriter.set_part_titles", {{"titles", "Sequence[str | bytes]"}, {"ids", kIntegers, "None"}}, "None",
    "Set part titles (at most 72 bytes each, UTF-8 for str) with their part ids (1, 2, ... by default).\n"
    "The solver writes titles after the geometry, so `write` then makes two files: `path` with the\n"
    "geometry and titles, `path` + \"01\" with the states. Single precision only."};
const Params set_material_types_params{
    "D3plotWriter.set_part_material_types", {{"types", "Sequence[int] | npt.NDArray[np.integer]"}}, "None",
    "Set the material type of every part (20 is rigid), written as the solver does (NDIM 5): shells of\n"
    "rigid parts then carry no values, and shell arrays have a row per shell that is not rigid."};
// vel and acc have default None and are read into std::optional<RealArray>, so omitting them sends
// nullopt to the builder.
const Params add_state_params{
    "D3plotWriter.add_state",
    {{"time", "float"}, {"disp", kRealArray}, {"vel", kRealArrayOrNone, "None"},
     {"acc", kRealArrayOrNone, "None"}},
    "None",
    "Append a state: its time and the current coordinates of every node (3 x num_nodes values), with\n"
    "velocities and accelerations when given. The first state decides whether every state has them."};
// solid_results_params and shell_results_params differ only in name and text. results_call chooses
// between them with its `solids` flag.
const Params solid_results_params{
    "D3plotWriter.set_solid_results", {{"results", kRealArray}}, "None",
    "Set every state's solid values as a raw block: an array of shape (n_states, n_solids, values per\n"
    "solid) in the solver's packed layout."};
const Params shell_results_params{
    "D3plotWriter.set_shell_results", {{"results", kRealArray}}, "None",
    "Set every state's shell values as a raw block: an array of shape (n_states, n_shells, values per\n"
    "shell) in the solver's packed layout."};
const Params set_array_params{
    "D3plotWriter.set_array", {{"name", "str"}, {"values", kRealArray}}, "None",
    "Set a per-state result by the name `D3plot.array` reads it with, shaped as it reads it: states\n"
    "first (node_temperature, part_mass, element_shell_stress, element_beam_axial_force, node_is_alive,\n"
    "...; `D3plot.describe` tells each shape). The shapes decide the layout: layers (MAXINT), history\n"
    "counts (NEIPH, NEIPS, NEIPB), integration points, IOSHL flags, strains (ISTRN), IT, IDTDT, NGLBV and\n"
    "deletion words; values of a layout that no array gives are written as 0 (deletion words as 1,\n"
    "alive). Arrays that disagree with each other or with `set_layout` raise ValueError when written."};
// Every layout argument defaults to None. Each is read into an optional, and an unset optional
// leaves that word undeclared.
const Params set_layout_params{
    "D3plotWriter.set_layout",
    {{"maxint", "int | None", "None"},
     {"neiph", "int | None", "None"},
     {"neips", "int | None", "None"},
     {"neipb", "int | None", "None"},
     {"ioshl", "Sequence[int] | None", "None"},
     {"istrn", "bool | None", "None"},
     {"nmmat", "int | None", "None"}},
    "None",
    "Declare output settings as the control block records them: MAXINT (layers of shells and thick\n"
    "shells; negative for deletion words, -10000 - layers per element), NEIPH, NEIPS, NEIPB (history\n"
    "values), IOSHL (four flags of 0, 999 or 1000), ISTRN, and NMMAT (the number of parts, when more\n"
    "than the largest part number the elements use). Each value given is written and the arrays are\n"
    "checked against it; raw blocks must then hold the values it makes. Each call replaces the last."};
// to_bytes takes no arguments and is dispatched through call_method_noparams.
const Params writer_to_bytes_params{"D3plotWriter.to_bytes", {}, "bytes",
                                    "The d3plot file as bytes (ValueError when part titles make it two files)."};
// MORVIK_DURABLE_DOC is a string literal macro, joined to the text around it by adjacent-literal
// concatenation.
const Params writer_write_params{"D3plotWriter.write", {{"path", "_Path"}, {"durable", "bool", "True"}}, "None",
                                 "Write the d3plot to `path`, replacing it whole; with part titles, the states go to\n"
                                 "`path` + \"01\" and both files are replaced together.\n\n" MORVIK_DURABLE_DOC
                                 "\n\nReleases the GIL while writing."};

// A mutating builder call: converted arguments, an exclusive borrow, and
// the builder's result (array memory is NumPy's, so every builder call
// converts what it keeps before returning).
template <class State, class Convert, class Run>
PyObject* mutate(const Params& params, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames, Convert&& convert, Run&& run) {
    // Conversion runs first, through `convert`. The builder method runs only if every argument
    // converted, under an exclusive borrow of the state, so no other call can read or change the
    // builder at the same time.
    return call_method<State>(self, Borrow::Exclusive, params, args, nargs, kwnames, convert,
                               [&](State& s) -> PyObject* {
                                   // A failed Result becomes a Python exception; success returns
                                   // None. Every mutating method therefore returns None to Python.
                                   Result<void> r = run(s.builder);
                                   if (!r) return raise(r.error());
                                   return none();
                               });
}

// The builder is moved into a heap-allocated state, and wrap takes ownership of that state for the
// new Python object.
PyObject* wrap_writer(d3plot::D3plotBuilder&& b) { return wrap(std::make_unique<WState>(WState{std::move(b)})); }

// Constructor: it converts coords, title and the precision flag, then builds a D3plotBuilder. A
// builder error raises, and no object is created.
PyObject* writer_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    RealArray coords;
    std::string title;
    bool double_precision = false;
    return call_constructor(
        writer_params, args, kwargs,
        [&](Args& a) { return a.get(0, coords) && a.get(1, title) && a.get(2, double_precision); },
        [&]() -> PyObject* {
            // The word size is 8 bytes when double_precision is true and 4 otherwise. For example,
            // D3plotWriter(coords, double_precision=True) creates a builder writing 8-byte words.
            auto b = d3plot::D3plotBuilder::create(coords.reals(), title, double_precision ? 8 : 4);
            if (!b) return raise(b.error());
            return wrap_writer(std::move(b.value()));
        });
}

// Static method: it takes the D3plot object raw and copies its whole family into a new builder.
PyObject* from_d3plot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* source = nullptr;
    return call_function(
        from_d3plot_params, args, nargs, kwnames,
        [&](Args& a) {
            source = a.raw(0);
            return true;
        },
        [&]() -> PyObject* {
            return with_d3plot(source, [](const d3plot::Database& db) -> PyObject* {
                // The copy runs with the GIL released, and the lambda uses only the C++ Database
                // it was given. Any error is raised after the GIL is back.
                auto b = without_gil([&] { return d3plot::copy_family(db); });
                if (!b) return raise(b.error());
                return wrap_writer(std::move(b.value()));
            });
        });
}

using AddElements = Result<void> (d3plot::D3plotBuilder::*)(std::span<const std::int32_t>, std::uint64_t,
                                                             std::span<const std::int32_t>);

// Shared body of the four add_* element methods. `add` is a pointer to the builder member to call,
// and conn.columns passes the row width (4, 8, 3 or 5) so the builder can check the shape.
PyObject* element_call(const Params& params, AddElements add, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    Int32Rows conn;
    Int32List parts;
    // Both conn and parts are converted before the exclusive borrow is taken. The builder then
    // gets spans over the converted int32 vectors, which live until the call returns.
    return mutate<WState>(params, self, args, nargs, kwnames, [&](Args& a) { return a.get(0, conn) && a.get(1, parts); },
                          [&](d3plot::D3plotBuilder& b) { return (b.*add)(conn.values, conn.columns, parts.values); });
}

// add_shells, add_solids, add_thick_shells and add_beams differ only in their Params and the
// builder member they pass.
PyObject* add_shells(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return element_call(add_shells_params, &d3plot::D3plotBuilder::add_shells, self, args, nargs, kwnames);
}
PyObject* add_solids(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return element_call(add_solids_params, &d3plot::D3plotBuilder::add_solids, self, args, nargs, kwnames);
}
PyObject* add_thick_shells(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return element_call(add_thick_shells_params, &d3plot::D3plotBuilder::add_thick_shells, self, args, nargs, kwnames);
}
PyObject* add_beams(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return element_call(add_beams_params, &d3plot::D3plotBuilder::add_beams, self, args, nargs, kwnames);
}

// Each id list stays nullopt unless that keyword was given. This lets a call such as
// set_ids(node_ids=...) leave the other lists as they were.
PyObject* set_ids(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::optional<Int32List> nodes, shells, solids, parts, beams, thick;
    return mutate<WState>(
        set_ids_params, self, args, nargs, kwnames,
        [&](Args& a) {
            return a.get(0, nodes) && a.get(1, shells) && a.get(2, solids) && a.get(3, parts) && a.get(4, beams) &&
                   a.get(5, thick);
        },
        [&](d3plot::D3plotBuilder& b) -> Result<void> {
            // The braced list is positional, so it fills the builder's id set in the order nodes,
            // shells, solids, parts, beams, thick.
            b.set_ids({values_of(std::move(nodes)), values_of(std::move(shells)), values_of(std::move(solids)),
                       values_of(std::move(parts)), values_of(std::move(beams)), values_of(std::move(thick))});
            return {};
        });
}

// Titles: str (as UTF-8) or bytes.
struct TitleList {
    // A separate type so that the from_py overload below is chosen for the titles argument,
    // instead of the converter for a single string.
    std::vector<std::string> values;
};
// Converts a sequence of str or bytes items into byte strings, appending to `out.values` in order.
bool from_py(PyObject* obj, TitleList& out) {
    // A str or bytes object is itself a sequence, so without this check a single title would be
    // read as one title per character or byte. It is refused as not a Sequence.
    if (PyUnicode_Check(obj) || PyBytes_Check(obj)) return raise_not_instance(obj, "Sequence") != nullptr;
    if (!PySequence_Check(obj)) return raise_not_instance(obj, "Sequence") != nullptr;
    const Py_ssize_t n = PySequence_Size(obj);
    // PySequence_Size returns -1 with a Python error already set, and returning false passes that
    // error on.
    if (n < 0) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        // PySequence_GetItem returns a new reference. Ref::steal takes it over, so the item is
        // released at the end of each pass.
        Ref item = Ref::steal(PySequence_GetItem(obj, i));
        if (!item) return false;
        if (PyBytes_Check(item.get())) {
            // Bytes items are kept as given, using their full length, so any byte values pass
            // through unchanged.
            out.values.emplace_back(PyBytes_AsString(item.get()), static_cast<std::size_t>(PyBytes_Size(item.get())));
            continue;
        }
        std::string text;
        // Any other item goes through the string converter, which fails (and sets an error) for
        // types it does not accept.
        if (!py::from_py(item.get(), text)) return false;
        out.values.push_back(std::move(text));
    }
    return true;
}

// Sets part titles with their part ids. When no ids are given, the i-th title gets id i + 1.
PyObject* set_part_titles(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    TitleList titles;
    std::optional<Int32List> ids;
    return mutate<WState>(set_titles_params, self, args, nargs, kwnames,
                          [&](Args& a) { return a.get(0, titles) && a.get(1, ids); },
                          [&](d3plot::D3plotBuilder& b) {
                              std::vector<std::int32_t> numbers;
                              if (ids) {
                                  numbers = std::move(ids->values);
                              } else {
                                  // For example, three titles and no ids produce the numbers 1, 2,
                                  // 3.
                                  for (std::size_t i = 0; i < titles.values.size(); ++i)
                                      numbers.push_back(static_cast<std::int32_t>(i + 1));
                              }
                              // Both vectors are moved into the builder, which applies the title
                              // rules the docstring lists (length, precision).
                              return b.set_part_titles(std::move(titles.values), std::move(numbers));
                          });
}

// Material types are stored without a check here, so the call always returns success. Any check
// against the parts is left to the builder.
PyObject* set_part_material_types(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Int32List types;
    return mutate<WState>(set_material_types_params, self, args, nargs, kwnames,
                          [&](Args& a) { return a.get(0, types); },
                          [&](d3plot::D3plotBuilder& b) -> Result<void> {
                              b.set_part_material_types(std::move(types.values));
                              return {};
                          });
}

// Appends one state. disp is required, while vel and acc are optional and stay nullopt when
// omitted.
PyObject* add_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    double time = 0.0;
    RealArray disp;
    std::optional<RealArray> vel, acc;
    return mutate<WState>(
        add_state_params, self, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, time) && a.get(1, disp) && a.get(2, vel) && a.get(3, acc); },
        [&](d3plot::D3plotBuilder& b) {
            // reals() is called only on arrays that were given. The optional spans view the
            // converted arrays, which stay alive while add_state runs.
            return b.add_state(time, disp.reals(), vel ? std::optional(vel->reals()) : std::nullopt,
                               acc ? std::optional(acc->reals()) : std::nullopt);
        });
}

// Shared body of set_solid_results and set_shell_results. `solids` picks both the builder method
// and the word used in the shape error.
PyObject* results_call(const Params& params, bool solids, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
    RealArray results;
    return mutate<WState>(params, self, args, nargs, kwnames, [&](Args& a) { return a.get(0, results); },
                  [&](d3plot::D3plotBuilder& b) -> Result<void> {
                      const d3plot::Reals values = results.reals();  // also fills results.shape
                      // The shape must have exactly three axes. A 2-D array of shape (200, 7) is
                      // refused, while (10, 200, 7) is accepted as 10 states of 200 elements with
                      // 7 values each.
                      if (results.shape.size() != 3) {
                          return make_error(ErrorKind::Usage, std::string(solids ? "solid" : "shell") +
                                                                  " results must have shape (n_states, n_elements, vars)");
                      }
                      // The NumPy extents are widened to uint64 for the builder. Checking them
                      // against element and state counts is left to the builder.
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

// Sets one named array. The shape of any rank goes to the builder with the name, and the builder
// decides from both what layout the values imply.
PyObject* set_array(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string name;
    RealArray values;
    return mutate<WState>(set_array_params, self, args, nargs, kwnames,
                          [&](Args& a) { return a.get(0, name) && a.get(1, values); },
                          [&](d3plot::D3plotBuilder& b) {
                              const d3plot::Reals r = values.reals();  // also fills values.shape
                              // values.shape is filled only by the reals() call on the line above,
                              // so the two lines must stay in this order.
                              const std::vector<std::uint64_t> shape(values.shape.begin(), values.shape.end());
                              return b.set_array(name, r, shape);
                          });
}

// Declares layout words. Each argument left as None stays an empty optional in DeclaredLayout, so
// the builder treats it as undeclared.
PyObject* set_layout(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::optional<std::int64_t> maxint;
    std::optional<std::uint64_t> neiph, neips, neipb;
    std::optional<std::vector<std::int64_t>> ioshl;
    std::optional<bool> istrn;
    std::optional<std::uint64_t> nmmat;
    return mutate<WState>(
        set_layout_params, self, args, nargs, kwnames,
        [&](Args& a) {
            return a.get(0, maxint) && a.get(1, neiph) && a.get(2, neips) && a.get(3, neipb) && a.get(4, ioshl) &&
                   a.get(5, istrn) && a.get(6, nmmat);
        },
        [&](d3plot::D3plotBuilder& b) -> Result<void> {
            d3plot::DeclaredLayout d;
            d.maxint = maxint;
            d.neiph = neiph;
            d.neips = neips;
            d.neipb = neipb;
            d.istrn = istrn;
            d.nmmat = nmmat;
            // IOSHL is four flags, so a list of any other length is refused before the builder is
            // touched. For example, [999, 999, 1000, 0] is accepted, while [999, 999] raises "not
            // 2 values".
            if (ioshl) {
                if (ioshl->size() != 4)
                    return make_error(ErrorKind::Usage, "ioshl holds the four IOSHL flags, not " +
                                                            std::to_string(ioshl->size()) + " values");
                d.ioshl = std::array<std::int64_t, 4>{(*ioshl)[0], (*ioshl)[1], (*ioshl)[2], (*ioshl)[3]};
            }
            // The whole DeclaredLayout goes to the builder in one call. Per the docstring, each
            // call replaces the last declared layout.
            b.set_layout(d);
            return {};
        });
}

// The whole file as bytes, assembled straight into the bytes object.
PyObject* d3plot_bytes(const d3plot::D3plotBuilder& b) {
    // checked_sizes gives one size per output file. There is more than one when part titles split
    // the geometry and the states.
    auto sizes = b.checked_sizes();
    if (!sizes) return raise(sizes.error());
    // A bytes result can hold only one file, so a two-file family raises Usage and is never
    // assembled.
    if (sizes->size() != 1) {
        return raise(ErrorKind::Usage,
                     "a d3plot with part titles is two files (the geometry and titles, then the states): use write");
    }
    const std::vector<d3plot::FilePieces> files = b.assemble();
    // Allocated at the single file's checked size and filled in place, as in file_bytes.
    PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(sizes->front()));
    if (!out) return nullptr;
    files.front().copy_to(PyBytes_AsString(out));
    return out;
}

// Assembles under the GIL, then writes without it: one file straight from
// the pieces, or the geometry and the states replaced together.
PyObject* write_d3plot(const d3plot::D3plotBuilder& b, const std::string& path, bool durable) {
    // Checks all file sizes before assembling, so an error is raised while the GIL is still held
    // and nothing has been built.
    auto sizes = b.checked_sizes();
    if (!sizes) return raise(sizes.error());
    const std::vector<d3plot::FilePieces> files = b.assemble();
    auto written = without_gil([&]() -> Result<void> {
        // Members of an earlier family beside it would be read as its states.
        if (auto fresh = d3plot::refuse_stale_members(path, files.size()); !fresh) return fresh;
        // With one file the pieces are written as views, with no copy of the arrays.
        if (files.size() == 1) {
            const std::vector<std::string_view> views = files.front().views();
            return write_file_atomic(path, std::span<const std::string_view>(views), durability_of(durable));
        }
        // With several files, each is joined into its own buffer of its checked size.
        // write_files_atomic then replaces all of them together.
        std::vector<std::string> bytes(files.size());
        std::vector<FileWrite> writes;
        for (std::size_t k = 0; k < files.size(); ++k) {
            bytes[k].resize((*sizes)[k]);
            files[k].copy_to(bytes[k].data());
            // family_file_name gives the k-th member's name; the docstring names the two members
            // `path` and `path` + "01".
            writes.push_back(FileWrite{d3plot::family_file_name(path, k), bytes[k]});
        }
        return write_files_atomic(writes, durability_of(durable));
    });
    if (!written) return raise(written.error());
    return none();
}

// A shared borrow is enough, because assembling only reads the builder.
PyObject* writer_to_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<WState>(self, Borrow::Shared, writer_to_bytes_params, args, nargs, kwnames,
                                        [](WState& s) { return d3plot_bytes(s.builder); });
}

// Also a shared borrow: writing reads the builder but never changes it, so the same writer can be
// written more than once.
PyObject* writer_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PathArg path;
    bool durable = true;
    return call_method<WState>(self, Borrow::Shared, writer_write_params, args, nargs, kwnames,
                               [&](Args& a) { return a.get(0, path) && a.get(1, durable); },
                               [&](WState& s) { return write_d3plot(s.builder, path.value, durable); });
}

// Method table for D3plotWriter. Each entry takes its name and docstring from its Params, and the
// all-null entry ends the table.
PyMethodDef writer_methods[] = {
    from_d3plot_params.method_def(MORVIK_FASTCALL(from_d3plot)),
    add_shells_params.method_def(MORVIK_FASTCALL(add_shells)),
    add_solids_params.method_def(MORVIK_FASTCALL(add_solids)),
    add_thick_shells_params.method_def(MORVIK_FASTCALL(add_thick_shells)),
    add_beams_params.method_def(MORVIK_FASTCALL(add_beams)),
    set_ids_params.method_def(MORVIK_FASTCALL(set_ids)),
    set_titles_params.method_def(MORVIK_FASTCALL(set_part_titles)),
    set_material_types_params.method_def(MORVIK_FASTCALL(set_part_material_types)),
    add_state_params.method_def(MORVIK_FASTCALL(add_state)),
    solid_results_params.method_def(MORVIK_FASTCALL(set_solid_results)),
    shell_results_params.method_def(MORVIK_FASTCALL(set_shell_results)),
    set_array_params.method_def(MORVIK_FASTCALL(set_array)),
    set_layout_params.method_def(MORVIK_FASTCALL(set_layout)),
    writer_to_bytes_params.method_def(MORVIK_FASTCALL(writer_to_bytes)),
    writer_write_params.method_def(MORVIK_FASTCALL(writer_write)),
    {nullptr, nullptr, 0, nullptr},
};

// Class description handed to class_type: the name, the constructor docstring, the method table
// and writer_new as the constructor. It has no getters.
ClassSpec writer_spec{"D3plotWriter", writer_params.docstring(), writer_methods, nullptr, nullptr, writer_new};
// Passed with writer_spec to class_type by D3plotWriterState::py_type.
PyTypeObject* writer_cache = nullptr;

// ================================================================ IntforWriter

struct IntforWriterState {
    // The IntforBuilder holds the segments, node ids, field counts and states of one intfor file.
    d3plot::IntforBuilder builder;
    static PyTypeObject* py_type();
};
using IState = IntforWriterState;

// Argument order coords, n_interfaces, title matches the a.get indices in intfor_new.
const Params intfor_params{
    "IntforWriter",
    {{"node_coords", kRealArray}, {"n_interfaces", "int", "1"}, {"title", "str | None", "None"}},
    "IntforWriter",
    "Builds a single-precision interface-force (intfor) or FSIFOR file from node coordinates, contact\n"
    "segments and states of node motion with per-segment values. Nothing is written until `to_bytes`\n"
    "or `write`; the file reopens with `D3plot`.",
    Params::Kind::Constructor};
// When ids is omitted the list stays empty, and per the docstring the segments are numbered from 1
// within this call.
const Params add_segments_params{
    "IntforWriter.add_segments", {{"conn", "npt.NDArray[np.integer]"}, {"ids", "Sequence[int] | npt.NDArray[np.integer] | None", "None"}},
    "None",
    "Append contact segments: `conn` of shape (M, 4); segment i takes id `ids[i]` while `ids` has one,\n"
    "else i + 1 (counting the rows of this call)."};
const Params set_node_ids_params{"IntforWriter.set_node_ids", {{"node_ids", "Sequence[int] | npt.NDArray[np.integer]"}}, "None",
                                 "Set the node user ids (32-bit values, one per node)."};
// The five counts are read into counts[0] to counts[4] in the order wear, pressure, shear, force,
// gap. Each defaults to 0.
const Params set_fields_params{
    "IntforWriter.set_fields",
    {{"wear", "int", "0"}, {"pressure", "int", "0"}, {"shear", "int", "0"}, {"force", "int", "0"}, {"gap", "int", "0"}},
    "None",
    "Set the values per segment of each interface field (Wear, Pressure, Shear, Force, Gap), leaving\n"
    "FSIFOR mode. Counts whose sum exceeds 2**64 - 1 raise OverflowError and change nothing."};
// FSIFOR mode stores one count n in place of the five field counts, and nv2d then reports n.
const Params set_fsifor_params{"IntforWriter.set_fsifor", {{"n", "int"}}, "None",
                               "Write an FSIFOR file with `n` values per segment (the field counts become 0)."};
// All four arguments are required, unlike D3plotWriter.add_state where velocities are optional.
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

// Constructor for IntforWriter. n_interfaces is read as uint64 and defaults to 1.
PyObject* intfor_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    RealArray coords;
    std::uint64_t interfaces = 1;
    std::string title;
    return call_constructor(
        intfor_params, args, kwargs,
        [&](Args& a) { return a.get(0, coords) && a.get(1, interfaces) && a.get(2, title); },
        [&]() -> PyObject* {
            // Any error from create is raised, and no object is made.
            auto b = d3plot::IntforBuilder::create(coords.reals(), interfaces, title);
            if (!b) return raise(b.error());
            return wrap(std::make_unique<IState>(IState{std::move(b.value())}));
        });
}

// Appends contact segments. conn.columns carries the row width so the builder can check the (M, 4)
// shape.
PyObject* add_segments(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Int32Rows conn;
    Int32List ids;
    return mutate<IState>(add_segments_params, self, args, nargs, kwnames,
                         [&](Args& a) { return a.get(0, conn) && a.get(1, ids); },
                         [&](d3plot::IntforBuilder& b) { return b.add_segments(conn.values, conn.columns, ids.values); });
}

// Node ids are moved into the builder unchecked, so the call always succeeds. A count mismatch is
// left to the builder.
PyObject* set_node_ids(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Int32List ids;
    return mutate<IState>(set_node_ids_params, self, args, nargs, kwnames, [&](Args& a) { return a.get(0, ids); },
                         [&](d3plot::IntforBuilder& b) -> Result<void> {
                             b.set_node_ids(std::move(ids.values));
                             return {};
                         });
}

// The counts start at zero, and any argument not passed keeps its default of 0.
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

// n is read as uint64, so a negative n fails in conversion before the builder is reached.
PyObject* set_fsifor(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::uint64_t n = 0;
    return mutate<IState>(set_fsifor_params, self, args, nargs, kwnames, [&](Args& a) { return a.get(0, n); },
                         [&](d3plot::IntforBuilder& b) -> Result<void> {
                             b.set_fsifor(n);
                             return {};
                         });
}

// The three arrays are converted before the borrow and viewed with reals() during the call.
PyObject* intfor_add_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    double time = 0.0;
    RealArray disp, vel, values;
    return mutate<IState>(
        intfor_add_state_params, self, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, time) && a.get(1, disp) && a.get(2, vel) && a.get(3, values); },
        [&](d3plot::IntforBuilder& b) { return b.add_state(time, disp.reals(), vel.reals(), values.reals()); });
}

// Getter for nv2d under a shared borrow. It converts the builder's count to a Python int.
PyObject* intfor_nv2d(PyObject* self, void*) {
    return call_noargs<IState>(self, Borrow::Shared, [](IState& s) { return to_py(s.builder.nv2d()); });
}

// An IntforBuilder always makes one file, so the single-file file_bytes helper is enough.
PyObject* intfor_to_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<IState>(self, Borrow::Shared, intfor_to_bytes_params, args, nargs, kwnames,
                                        [](IState& s) { return file_bytes(s.builder); });
}

// Writes through the generic write_file template, which checks for stale family members and writes
// atomically without the GIL.
PyObject* intfor_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PathArg path;
    bool durable = true;
    return call_method<IState>(self, Borrow::Shared, intfor_write_params, args, nargs, kwnames,
                               [&](Args& a) { return a.get(0, path) && a.get(1, durable); },
                               [&](IState& s) { return write_file(s.builder, path.value, durable); });
}

// Method table for IntforWriter, ended by the all-null sentinel.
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

// nv2d is exposed as a getter, and readonly_setter is installed as its setter.
PyGetSetDef intfor_getsets[] = {
    {"nv2d", intfor_nv2d, readonly_setter,
     "Values per segment: n in FSIFOR mode, else the sum of the five field counts.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The IntforWriter class spec also carries the getter table, which the D3plotWriter spec does not.
ClassSpec intfor_spec{"IntforWriter", intfor_params.docstring(), intfor_methods, intfor_getsets, nullptr, intfor_new};
PyTypeObject* intfor_cache = nullptr;

}  // namespace

// Each state type finds its Python type through class_type, using its spec and cache pointer.
PyTypeObject* D3plotWriterState::py_type() { return class_type(writer_spec, writer_cache); }
PyTypeObject* IntforWriterState::py_type() { return class_type(intfor_spec, intfor_cache); }
// Non-member accessors that expose the two writer types outside this file's anonymous namespace.
PyTypeObject* d3plot_writer_type() { return D3plotWriterState::py_type(); }
PyTypeObject* intfor_writer_type() { return IntforWriterState::py_type(); }

}  // namespace morvik::py
