// `Binout` and `parse_binout`: the binout reader. Every method borrows the
// reader shared, converts its paths to native strings first and releases
// the interpreter lock around all file work; results become NumPy arrays
// only after the lock is back.
#include <optional>

#include "python/numpy_api.hpp"
#include "python/python_methods.hpp"
#include "python/registry.hpp"
#include "python/results/binout_values.hpp"
#include "results/binout/reader.hpp"

namespace morvik::py {
namespace {

// Native state behind each `Binout` object. Every binding in this file borrows it with
// `Borrow::Shared`, so no call changes the reader. `py_type` builds the class once through
// `class_type` and keeps it in `type_cache`.
struct BinoutState {
    binout::Reader reader;
    static PyTypeObject* py_type();
};
using State = BinoutState;
using binout::Path;

// The keyword selectors shared by `read` and `read_states`, converted.
struct SelectorArgs {
    // Each selector stays an empty optional when its keyword is left out. `selector()` hands all
    // four to `binout::make_selector`, which decides how they combine and which combinations it
    // refuses.
    std::optional<std::int64_t> id;
    std::optional<IdList> ids;
    std::optional<std::string> name;
    std::optional<std::vector<std::string>> names;

    // Reads the four selectors at positions `first` to `first + 3`, in the order id, ids, name,
    // names, which must match `SELECTOR_PARAMS`. It stops at the first failed conversion and
    // leaves that error set. `read` passes 1, after its variadic path; `read_states` passes 2,
    // after branch and var.
    bool get(const Args& a, std::size_t first) {
        return a.get(first, id) && a.get(first + 1, ids) && a.get(first + 2, name) && a.get(first + 3, names);
    }
    // Moves `ids`, `name` and `names` out of the struct. Each binding therefore calls it only
    // once, after binding and inside its body.
    Result<binout::Selector> selector() {
        std::optional<std::vector<std::int64_t>> id_list;
        // Only the id vector inside the `IdList` is passed on. When `ids` is absent, `id_list`
        // stays empty.
        if (ids) id_list = std::move(ids->values);
        return binout::make_selector(id, std::move(id_list), std::move(name), std::move(names));
    }
};

// The four selector records, in the order `SelectorArgs::get` reads them. `read` and `read_states`
// append them after their own parameters, so the record positions and the `first` index given to
// `get` must stay in step. The macro is undefined after the last record that uses it.
#define SELECTOR_PARAMS                                                                     \
    {"id", "int | None", "None"}, {"ids", "Sequence[int] | npt.NDArray[np.integer] | None", "None"}, \
        {"name", "str | None", "None"}, { "names", "Sequence[str] | None", "None" }

// This record drives argument binding in `construct` and also supplies the class docstring through
// `class_spec`.
const Params constructor_params{
    "Binout", {{"pattern", "_Path"}}, "Binout",
    "LS-DYNA binout reader: walk the LSDA tree by path, read channels as numpy.\n\n"
    "Open a binout (glob pattern; continuation files `binout%NNN` are picked up automatically). "
    "Releases the GIL while indexing.",
    Params::Kind::Constructor};
// The function form takes the same single pattern. Both it and the constructor end in
// `make_binout`, so the two give the same reader.
const Params parse_binout_params{"parse_binout", {{"pattern", "_Path"}}, "Binout",
                                 "Open an LS-DYNA binout for reading (mirrors [`PyBinout::new`])."};
const Params channels_params{"Binout.channels", {{"path", "Sequence[str] | None", "None"}}, "list[str]",
                             "Child names at a directory path (empty path = top level)."};
// `*path` collects every positional argument. `segments_from` reads them through `a.rest()`, so
// the selector keywords start at index 1.
const Params read_params{
    "Binout.read", {{"*path", "str | Sequence[str]"}, SELECTOR_PARAMS}, "npt.NDArray[Any] | list[str] | str",
    "Read from the binout (lasso-style). Segments may be separate args or one list: `read(\"nodout\", \u2026)` "
    "or `read([\"nodout\", \u2026])`.\n\n"
    "- no segments, or a directory: its child names (`read()` lists the top level, `read(\"nodout\")` a branch); "
    "a name that is not UTF-8 is listed with U+FFFD and reads by that listed name\n"
    "- a dataset (`read(\"nodout\", \"d000001\", \"x_acceleration\")`): its values with the file's dtype; "
    "text (titles, legends, dates, revisions, type names: signed bytes in the file) as str\n"
    "- a branch and a variable (`read(\"nodout\", \"x_acceleration\")`, or deeper: `read(\"elout\", \"shell\", "
    "\"sig_xx\")`): the variable over all numbered state directories (d000001, ...), float64[T] for one value "
    "per state, else float64[T, C]; a name kept in the branch's metadata (`read(\"nodout\", \"ids\")`) gives "
    "that dataset\n"
    "- with `id=` or `name=`: one column over all states, float64[T]; with `ids=` or `names=`: float64[T, k]"};
const Params read_f64_params{"Binout.read_f64", {{"path", "Sequence[str]"}}, "npt.NDArray[np.float64]",
                             "Read a leaf and coerce to float64 (any numeric dtype)."};
const Params read_time_series_params{
    "Binout.read_time_series", {{"path", "Sequence[str]"}}, "dict[str, Any]",
    "Read a time-history: `{\"time\": float64[T], \"values\": float64[T], \"channel\": str}`. `time` is read "
    "from the sibling `time` array, or synthesized as 0..T."};
const Params read_states_params{
    "Binout.read_states", {{"branch", "str"}, {"var", "str"}, SELECTOR_PARAMS}, "dict[str, Any]",
    "Aggregate a per-state variable across all state dirs of `branch` (a top-level name, or a deeper one "
    "such as \"elout/shell\"), as a dict. Without a selector: "
    "`{\"time\": float64[T], \"values\": float64[T, C], \"ids\": int64[C], \"n_steps\": T, \"n_channels\": C}`. "
    "With `id=`/`name=` (one column) or `ids=`/`names=` (several): `{\"time\": float64[T], \"values\": "
    "float64[T] or float64[T, k], \"ids\": int64[k]}`; only the selected values are read. A branch that is "
    "absent or has no state dirs raises KeyError \"Symbol not found: no state directories under {branch}\"; "
    "selecting by id or name in a branch without metadata/ids or metadata/legend raises KeyError "
    "\"'{branch}' has no ids (or names) to select from\"."};
const Params ids_params{"Binout.ids", {{"branch", "str"}}, "npt.NDArray[np.int64]",
                        "LS-DYNA entity IDs for a state branch (e.g. `nodout` node IDs), as int64."};
const Params legend_params{"Binout.legend", {{"branch", "str"}}, "list[str]",
                           "Per-entity legend/name strings for a state branch (trimmed)."};
const Params title_params{"Binout.title", {{"branch", "str"}}, "str", "Dataset title for a state branch."};
// The binding makes one `reader.read_many` call for the whole list inside a single `read_maps`.
// Any concurrency is the reader's own work.
const Params read_many_params{
    "Binout.read_many", {{"paths", "Sequence[Sequence[str]]"}}, "list[npt.NDArray[Any] | list[str] | str]",
    "Read many paths concurrently (lock-free, GIL released), returning a list aligned with `paths`. Faster "
    "than a Python loop when pulling many channels: the reads run in parallel across cores."};

#undef SELECTOR_PARAMS

// This record has no native body. `dataframe_method` binds it to `morvik._tables.binout_dataframe`
// through `python_method_def`.
const Params dataframe_params{
    "Binout.dataframe", {{"path", "str | Sequence[str]"}, {"wide", "bool", "False"}}, "pandas.DataFrame",
    "A branch's time histories as a tidy pandas DataFrame. `path` names a branch (\"nodout\", "
    "\"elout/shell\", or its segments) for every variable of its states, or a branch and one variable "
    "(\"nodout/x_displacement\"). Long form (the default): columns `time`, `id` (the entity ids of the "
    "branch's metadata; `name` instead when it has only a legend; `entity`, a position, for a variable with "
    "another count of values; none for one value per state), "
    "`variable` and `value`, one row per state, entity and variable. `wide=True`: one row per state and "
    "entity, columns `time`, `id` or `name`, then one column per variable. States come from every file "
    "of the binout (continuation files merged, in time order as written). Values are float64; the "
    "long form copies them once into its `value` column, the wide form takes the arrays read without a "
    "further copy. Needs pandas (`pip install morvik[pandas]`)."};
const Params repr_html_params{"Binout._repr_html_", {}, "str",
                              "The binout as an HTML table for Jupyter: its files, and each branch with its "
                              "states, entities and variables."};
// Pairs each Python-written method's record with the module and function it calls. They are
// namespace-scope objects because `python_method_def` takes them as template reference arguments.
const PythonMethod dataframe_method{dataframe_params, "morvik._tables", "binout_dataframe"};
const PythonMethod repr_html_method{repr_html_params, "morvik._views", "binout_html"};

// Builds the `read_states` dict from a history and its selector. Each `dict_set` that fails
// returns null with the Python error set, and `dict` then drops the partial dict. `time`, `values`
// and `ids` are moved out of `h` into arrays. `rows` and `cols` are copied up front for the values
// shape and the counts.
PyObject* history_dict(binout::History&& h, const binout::Selector& selector) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    // Only the unselected form also reports `n_steps` and `n_channels`. A selected result carries
    // just time, values and ids.
    const bool all = selector.kind == binout::Selector::Kind::All;
    const std::uint64_t rows = h.rows, cols = h.cols;
    if (!dict_set(dict.get(), "time", owned_array(std::move(h.time)))) return nullptr;
    // The last argument asks for a one-dimensional array when the selector picks one column (`id=`
    // or `name=`). In that case 3 states give float64[3], not [3, 1].
    if (!dict_set(dict.get(), "values", f64_array(std::move(h.values), rows, cols, selector.one_column())))
        return nullptr;
    if (!dict_set(dict.get(), "ids", i64_array(std::move(h.ids)))) return nullptr;
    if (all) {
        if (!dict_set(dict.get(), "n_steps", to_py(rows))) return nullptr;
        if (!dict_set(dict.get(), "n_channels", to_py(cols))) return nullptr;
    }
    return dict.release();
}

// `read`'s segments: the positional arguments, or the items of a lone list
// or tuple.
bool segments_from(const Args& a, Path& out) {
    // Example: `read("nodout", "x")` gives n = 2 and two segments. `read(["nodout", "x"])` gives n
    // = 1 with a list, so the result is the same path. `read()` gives n = 0, an empty path, which
    // lists the top level. A lone str is not a list, so `read("nodout")` is one segment.
    PyObject* const* items = a.rest();
    std::size_t n = a.rest_count();
    Ref holder;
    if (n == 1 && (PyList_Check(items[0]) || PyTuple_Check(items[0]))) {
        // Holds a reference to the lone list or tuple while it is converted as a whole path.
        holder = Ref::borrow(items[0]);
        if (!from_py(holder.get(), out)) {
            add_note_to_current("while processing 'path'");
            return false;
        }
        return true;
    }
    // Sized up front, because each positional argument becomes exactly one segment.
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!from_py(items[i], out[i])) {
            add_note_to_current("while processing 'path'");
            return false;
        }
    }
    return true;
}

// One read of the maps, without the GIL; its result is refused when a file
// shrank while it ran (what was read past the new end is zeros, not data).
template <class Fn>
auto read_maps(const State& s, Fn&& fn) -> decltype(fn()) {
    // Runs `fn` without the GIL, then checks the container. When a file shrank during the read,
    // the read's result is dropped and `intact`'s error is returned instead. `fn` must therefore
    // return a `Result` that can be built from that error.
    return without_gil([&]() -> decltype(fn()) {
        auto result = fn();
        // The check runs after `fn`, so it covers the whole read. Checking before the read would
        // miss a shrink that happens during it.
        if (Result<void> r = s.reader.container().intact(); !r) return std::move(r).error();
        return result;
    });
}

PyObject* make_binout(const std::string& pattern) {
    // Opening indexes the files, so it runs without the GIL. The error is raised only after the
    // lock is back.
    Result<binout::Reader> opened = without_gil([&] { return binout::Reader::open(pattern); });
    if (!opened) return raise(opened.error());
    // `wrap` takes ownership of the new state. The reader is moved in, not reopened.
    return wrap(std::make_unique<State>(State{std::move(opened).value()}));
}

// The type argument is unused. The object is always built through `make_binout`.
PyObject* construct(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    PathArg pattern;
    return call_constructor(
        constructor_params, args, kwargs, [&](Args& a) { return a.get(0, pattern); },
        [&]() { return make_binout(pattern.value); });
}

PyObject* parse_binout(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PathArg pattern;
    return call_function(
        parse_binout_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, pattern); },
        [&]() { return make_binout(pattern.value); });
}

PyObject* files(PyObject* self, void*) {
    // The getter returns the reader's file list as Python objects, in the order the reader gives.
    return call_noargs<State>(self, Borrow::Shared, [](State& s) { return to_py(s.reader.files()); });
}

PyObject* repr(PyObject* self) {
    return call_noargs<State>(self, Borrow::Shared, [](State& s) {
        // Counts the container's files. With three matched files, this gives "Binout(3 file(s))".
        return to_py("Binout(" + std::to_string(s.reader.container().files.size()) + " file(s))");
    });
}

PyObject* channels(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Path path;
    return call_method<State>(
        self, Borrow::Shared, channels_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, path); },
        [&](State& s) -> PyObject* {
            // Listing goes through `read_maps` like the data reads, so a shrink during a listing
            // is also refused.
            auto names = read_maps(s, [&] { return s.reader.channels(path); });
            if (!names) return raise(names.error());
            return to_py(names.value());
        });
}

PyObject* read(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Path path;
    SelectorArgs selector_args;
    return call_method<State>(
        self, Borrow::Shared, read_params, args, nargs, kwnames,
        [&](Args& a) { return segments_from(a, path) && selector_args.get(a, 1); },
        [&](State& s) -> PyObject* {
            // The selector is built after binding. A combination that `make_selector` refuses
            // raises before any file is touched.
            auto selector = selector_args.selector();
            if (!selector) return raise(selector.error());
            auto result = read_maps(s, [&] { return s.reader.read(path, selector.value()); });
            if (!result) return raise(result.error());
            binout::ReadResult& r = result.value();
            // A dataset or directory listing goes through `dataset_to_py`, giving an array, a list
            // of names or a str. Otherwise only the history's values are returned, and `r.flat`
            // chooses 1-D or 2-D; time and ids are not returned here.
            if (r.dataset) return dataset_to_py(std::move(*r.dataset));
            return f64_array(std::move(r.history.values), r.history.rows, r.history.cols, r.flat);
        });
}

PyObject* read_f64(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Path path;
    return call_method<State>(
        self, Borrow::Shared, read_f64_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, path); },
        [&](State& s) -> PyObject* {
            // The reader does the coercion to float64. `owned_array` hands the vector to NumPy.
            auto values = read_maps(s, [&] { return s.reader.read_f64(path); });
            if (!values) return raise(values.error());
            return owned_array(std::move(values).value());
        });
}

PyObject* read_time_series(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Path path;
    return call_method<State>(
        self, Borrow::Shared, read_time_series_params, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, path); },
        [&](State& s) -> PyObject* {
            auto series = read_maps(s, [&] { return s.reader.read_time_series(path); });
            if (!series) return raise(series.error());
            binout::TimeSeries& t = series.value();
            // A failed `dict_set` returns null, and the partial dict is released with `dict`.
            Ref dict = Ref::steal(PyDict_New());
            if (!dict) return nullptr;
            if (!dict_set(dict.get(), "time", owned_array(std::move(t.time)))) return nullptr;
            if (!dict_set(dict.get(), "values", owned_array(std::move(t.values)))) return nullptr;
            if (!dict_set(dict.get(), "channel", to_py(t.channel))) return nullptr;
            return dict.release();
        });
}

PyObject* read_states(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string branch, var;
    SelectorArgs selector_args;
    return call_method<State>(
        self, Borrow::Shared, read_states_params, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, branch) && a.get(1, var) && selector_args.get(a, 2); },
        [&](State& s) -> PyObject* {
            auto selector = selector_args.selector();
            if (!selector) return raise(selector.error());
            // The selector is passed on to `history_dict` too, which uses it to decide the values'
            // shape and whether the counts appear.
            auto history = read_maps(s, [&] { return s.reader.read_states(branch, var, selector.value()); });
            if (!history) return raise(history.error());
            return history_dict(std::move(history).value(), selector.value());
        });
}

PyObject* ids(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string branch;
    return call_method<State>(
        self, Borrow::Shared, ids_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, branch); },
        [&](State& s) -> PyObject* {
            // Returns the branch's ids as an int64 array. A missing branch or missing ids surface
            // as the reader's error.
            auto values = read_maps(s, [&] { return s.reader.ids(branch); });
            if (!values) return raise(values.error());
            return i64_array(std::move(values).value());
        });
}

PyObject* legend(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string branch;
    return call_method<State>(
        self, Borrow::Shared, legend_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, branch); },
        [&](State& s) -> PyObject* {
            // Legend names are converted to a Python list only after the lock is back.
            auto names = read_maps(s, [&] { return s.reader.legend(branch); });
            if (!names) return raise(names.error());
            return to_py(names.value());
        });
}

PyObject* title(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string branch;
    return call_method<State>(
        self, Borrow::Shared, title_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, branch); },
        [&](State& s) -> PyObject* {
            // One reader call under `read_maps`, like `ids` and `legend`.
            auto text = read_maps(s, [&] { return s.reader.title(branch); });
            if (!text) return raise(text.error());
            return to_py(text.value());
        });
}

PyObject* read_many(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::vector<Path> paths;
    return call_method<State>(
        self, Borrow::Shared, read_many_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, paths); },
        [&](State& s) -> PyObject* {
            // The whole list is read under one `read_maps`, so one shrink check covers every path.
            // A failure of the call fails the whole list.
            auto values = read_maps(s, [&] { return s.reader.read_many(paths); });
            if (!values) return raise(values.error());
            std::vector<lsda::DatasetOrListing>& all = values.value();
            // Each entry is moved out of `all` as it is converted, in the same order as `paths`.
            return list_of(all.size(), [&](std::size_t i) { return dataset_to_py(std::move(all[i])); });
        });
}

// Native methods and the two Python-written ones share one table. It ends with the null sentinel
// that CPython requires.
PyMethodDef methods[] = {
    channels_params.method_def(MORVIK_FASTCALL(channels)),
    read_params.method_def(MORVIK_FASTCALL(read)),
    read_f64_params.method_def(MORVIK_FASTCALL(read_f64)),
    read_time_series_params.method_def(MORVIK_FASTCALL(read_time_series)),
    read_states_params.method_def(MORVIK_FASTCALL(read_states)),
    ids_params.method_def(MORVIK_FASTCALL(ids)),
    legend_params.method_def(MORVIK_FASTCALL(legend)),
    title_params.method_def(MORVIK_FASTCALL(title)),
    read_many_params.method_def(MORVIK_FASTCALL(read_many)),
    python_method_def<dataframe_method>(),
    python_method_def<repr_html_method>(),
    {nullptr, nullptr, 0, nullptr},
};

// `files` is read-only. `readonly_setter` rejects assignment.
PyGetSetDef getsets[] = {
    {"files", files, readonly_setter, "The binout files backing this reader, in order.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Carries the constructor docstring, the methods, the getter, `repr` and `construct`.
ClassSpec class_spec{"Binout", constructor_params.docstring(), methods, getsets, repr, construct};
// Empty until the first `py_type` call, which creates the type and stores it here.
PyTypeObject* type_cache = nullptr;

}  // namespace

PyTypeObject* BinoutState::py_type() { return class_type(class_spec, type_cache); }
// The registry entry; it forwards to `BinoutState::py_type`.
PyTypeObject* binout_type() { return BinoutState::py_type(); }

// The module-level `parse_binout` function, declared in the registry.
PyMethodDef parse_binout_def = parse_binout_params.method_def(MORVIK_FASTCALL(parse_binout));

}  // namespace morvik::py
