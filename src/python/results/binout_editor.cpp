// `BinoutEditor`: a binout held as an editable tree. `set` and `remove` take
// the editor exclusively, the readers share it; loading and the file write
// run with the interpreter lock released.
#include <cstring>
#include <optional>
#include <utility>

#include "platform/utf8.hpp"
#include "python/numpy_api.hpp"
#include "python/registry.hpp"
#include "results/edit/tree.hpp"

namespace morvik::py {
namespace {

// Native state of a `BinoutEditor`: the whole tree held in memory. `set` and `remove` borrow it
// exclusively; every other method borrows it shared.
struct BinoutEditorState {
    edit::EditorTree tree;
    static PyTypeObject* py_type();
};
using State = BinoutEditorState;
using edit::DatasetType;
using edit::Path;

// The path is optional. When it is left out, the constructor keeps an empty tree and loads
// nothing.
const Params constructor_params{
    "BinoutEditor", {{"path", "_Path | None", "None"}}, "BinoutEditor",
    "Editable binout: a directory tree of typed datasets that writes back a complete LSDA file. Construct new, "
    "or open an existing file and mutate it (save re-emits the whole file).\n\n"
    "`BinoutEditor()` starts empty; `BinoutEditor(path)` loads an existing binout (glob pattern) fully into "
    "memory.",
    Params::Kind::Constructor};
const Params get_params{"BinoutEditor.get", {{"path", "Sequence[str]"}}, "npt.NDArray[Any] | str | None",
                        "The dataset at `path` as a numpy array / str, or None."};
// The conversion rules in this docstring are carried out by `dataset_from` and `stored_type`.
const Params set_params{"BinoutEditor.set",
                        {{"path", "Sequence[str]"}, {"values", "npt.NDArray[Any] | Sequence[float] | str"}},
                        "None",
                        "Create or overwrite the dataset at `path` (parent dirs autocreated). A 1-D array keeps its\n"
                        "element type (any byte order or layout; bool is stored as uint8, float16 as float32, long\n"
                        "double as float64), a str is text, any other sequence of numbers is float64."};
const Params list_params{"BinoutEditor.list", {{"path", "Sequence[str] | None", "None"}}, "builtins.list[str] | None",
                         "Child names at a directory path (empty path = top level); None if the path is a dataset."};
const Params remove_params{"BinoutEditor.remove", {{"path", "Sequence[str]"}}, "bool",
                           "Remove the dataset/directory at `path`; returns whether it existed."};
const Params to_bytes_params{"BinoutEditor.to_bytes", {}, "bytes", "The whole tree serialized as LSDA bytes."};
const Params write_params{"BinoutEditor.write", {{"path", "_Path"}}, "None",
                          "Write the whole tree to `path` as an LSDA (binout) file."};

// One message for every rejected `values`, whether an unsupported array or a sequence item that is
// not a number, so callers see what `set` accepts.
constexpr const char* kValuesTypeError = "expected a 1-D numpy array, a list of numbers, or a str";

// The dataset type an array of NumPy dtype number `type_num` is stored as:
// its own type where LSDA has one; bool as U8 (0 and 1), float16 as F32 and
// long double as F64, which hold their values. None for anything else
// (complex, text, objects, dates).
std::optional<std::pair<DatasetType, int>> stored_type(int type_num) {
    using P = std::pair<DatasetType, int>;
    // The pair's second member is the NumPy type the array is converted to before copying. Long
    // and long long both map to the int64 number, and the unsigned pair to uint64, so the copy
    // always has 8-byte elements whichever C type the array used. Float16 is widened to float.
    // Long double is converted to double.
    constexpr int kBool = 0, kLong = 7, kULong = 8, kLongLong = 9, kULongLong = 10, kLongDouble = 13, kHalf = 23;
    switch (type_num) {
        case kBool: return P{DatasetType::U8, NumpyType<std::uint8_t>::num};
        case NumpyType<std::int8_t>::num: return P{DatasetType::I8, type_num};
        case NumpyType<std::uint8_t>::num: return P{DatasetType::U8, type_num};
        case NumpyType<std::int16_t>::num: return P{DatasetType::I16, type_num};
        case NumpyType<std::uint16_t>::num: return P{DatasetType::U16, type_num};
        case NumpyType<std::int32_t>::num: return P{DatasetType::I32, type_num};
        case NumpyType<std::uint32_t>::num: return P{DatasetType::U32, type_num};
        case kLong:
        case kLongLong: return P{DatasetType::I64, NumpyType<std::int64_t>::num};
        case kULong:
        case kULongLong: return P{DatasetType::U64, NumpyType<std::uint64_t>::num};
        case kHalf:
        case NumpyType<float>::num: return P{DatasetType::F32, NumpyType<float>::num};
        case NumpyType<double>::num:
        case kLongDouble: return P{DatasetType::F64, NumpyType<double>::num};
        default: return std::nullopt;
    }
}

// A 1-D array of any supported dtype, byte order and layout, copied in the
// machine's byte order: 1 copied, 0 not such an array, -1 error.
int copy_array(PyObject* obj, edit::Dataset& out) {
    // Returns 0 for an unsupported dtype or any array that is not 1-D. `dataset_from` then raises
    // its TypeError, so a 2-D array is refused rather than flattened.
    const auto type = stored_type(dtype_number(obj));
    if (!type || array_ndim(obj) != 1) return 0;
    // Converts to the target dtype as a contiguous array in the machine's order, so the plain byte
    // copy below is valid.
    Ref array = contiguous_as(obj, type->second);
    if (!array) return -1;
    const void* data = nullptr;
    std::vector<std::int64_t> shape;
    if (!array_layout_any(array.get(), type->second, &data, shape)) {
        PyErr_SetString(PyExc_TypeError, kValuesTypeError);
        return -1;
    }
    // The byte count is elements times stored size. For example, three float16 values become F32
    // and take 3 × 4 = 12 bytes.
    const std::size_t count = shape.empty() ? 0 : static_cast<std::size_t>(shape[0]);
    out.type = type->first;
    out.bytes.assign(static_cast<const char*>(data), count * edit::element_size(type->first));
    return 1;
}

// `values` of `set`: a str, a 1-D array of integers, floats or bools, or any
// other sequence of numbers (float64).
bool dataset_from(PyObject* obj, edit::Dataset& out) {
    // A str is tested first, because a str is also a sequence and would otherwise go through the
    // number path.
    if (PyUnicode_Check(obj)) {
        out.type = DatasetType::Str;
        return from_py(obj, out.bytes);
    }
    const int array = is_array(obj);
    // A failure from `is_array` returns with its own error, not the generic TypeError.
    if (array < 0) return false;
    if (array > 0) {
        const int found = copy_array(obj, out);
        // On 1, the array was copied. On -1, false is returned with the conversion error kept.
        // Only 0 falls through to the generic TypeError.
        if (found != 0) return found > 0;
    } else if (check_sequence(obj)) {
        const Py_ssize_t n = PySequence_Size(obj);
        if (n < 0) return false;
        // Grown as the items come rather than sized by the length the
        // sequence reports, which may be anything.
        std::vector<double> values;
        bool ok = true;
        // Stops at the first item that is missing or cannot become a float. The error that item
        // set is cleared below and replaced.
        for (Py_ssize_t i = 0; i < n && ok; ++i) {
            Ref item = Ref::steal(PySequence_GetItem(obj, i));
            Ref number = item ? Ref::steal(PyNumber_Float(item.get())) : Ref();
            ok = static_cast<bool>(number);
            if (ok) values.push_back(PyFloat_AsDouble(number.get()));
        }
        // On success the values are stored as F64, eight bytes each. A failure falls through to
        // the shared TypeError.
        if (ok) {
            out.type = DatasetType::F64;
            out.bytes.assign(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
            return true;
        }
    }
    // Whatever went wrong (not a supported array, an item that is no
    // number), the caller learns what `set` takes.
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, kValuesTypeError);
    return false;
}

template <class T>
PyObject* array_of(const std::string& bytes) {
    std::vector<T> values(bytes.size() / sizeof(T));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return owned_array(std::move(values));
}

PyObject* dataset_to_py(const edit::Dataset& d) {
    // Each numeric type becomes an array of its own element type. `Str` leaves the switch and is
    // decoded as text.
    switch (d.type) {
        case DatasetType::I8: return array_of<std::int8_t>(d.bytes);
        case DatasetType::I16: return array_of<std::int16_t>(d.bytes);
        case DatasetType::I32: return array_of<std::int32_t>(d.bytes);
        case DatasetType::I64: return array_of<std::int64_t>(d.bytes);
        case DatasetType::U8: return array_of<std::uint8_t>(d.bytes);
        case DatasetType::U16: return array_of<std::uint16_t>(d.bytes);
        case DatasetType::U32: return array_of<std::uint32_t>(d.bytes);
        case DatasetType::U64: return array_of<std::uint64_t>(d.bytes);
        case DatasetType::F32: return array_of<float>(d.bytes);
        case DatasetType::F64: return array_of<double>(d.bytes);
        case DatasetType::Str: break;
    }
    return to_py(decode_text(d.bytes));
}

PyObject* construct(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    std::optional<PathArg> path;
    return call_constructor(
        constructor_params, args, kwargs, [&](Args& a) { return a.get(0, path); },
        [&]() -> PyObject* {
            // With no path, the state keeps a default tree, which `set` fills.
            auto state = std::make_unique<State>();
            if (path) {
                // Loading reads the whole binout, so it runs without the GIL. Its error is raised
                // after the lock is back.
                auto loaded = without_gil([&] { return edit::EditorTree::load(path->value); });
                if (!loaded) return raise(loaded.error());
                state->tree = std::move(loaded).value();
            }
            return wrap(std::move(state));
        });
}

PyObject* get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Path path;
    return call_method<State>(
        self, Borrow::Shared, get_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, path); },
        [&](State& s) -> PyObject* {
            // Returns None when `tree.get` finds no dataset at the path. The dataset itself is
            // converted into a new array or str.
            const edit::Dataset* dataset = s.tree.get(path);
            return dataset ? dataset_to_py(*dataset) : none();
        });
}

PyObject* set(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Path path;
    edit::Dataset dataset;
    return call_method<State>(
        self, Borrow::Exclusive, set_params, args, nargs, kwnames,
        [&](Args& a) {
            if (!a.get(0, path)) return false;
            // Takes argument 1 as the raw Python object. `dataset_from` decides its type.
            if (dataset_from(a.raw(1), dataset)) return true;
            a.note(1);
            return false;
        },
        [&](State& s) -> PyObject* {
            // The converted dataset is moved into the tree. The tree's own error, if any, is
            // raised as the method's error.
            auto done = s.tree.set(path, std::move(dataset));
            if (!done) return raise(done.error());
            return none();
        });
}

PyObject* list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Path path;
    return call_method<State>(
        self, Borrow::Shared, list_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, path); },
        [&](State& s) -> PyObject* {
            // Returns None when `tree.list` gives no names for the path.
            auto names = s.tree.list(path);
            return names ? to_py(*names) : none();
        });
}

PyObject* remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Path path;
    return call_method<State>(
        self, Borrow::Exclusive, remove_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, path); },
        [&](State& s) -> PyObject* { return to_py(s.tree.remove(path)); });
}

PyObject* to_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Serializes while holding the GIL and the shared borrow, then copies the bytes into a Python
    // bytes object.
    return call_method_noparams<State>(self, Borrow::Shared, to_bytes_params, args, nargs, kwnames,
                                       [](State& s) -> PyObject* {
                                           auto bytes = edit::serialize_lsda(s.tree);
                                           if (!bytes) return raise(bytes.error());
                                           return bytes_to_py(bytes.value());
                                       });
}

PyObject* write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PathArg path;
    return call_method<State>(
        self, Borrow::Shared, write_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, path); },
        [&](State& s) -> PyObject* {
            // A write only reads the tree, so it needs only a shared borrow. The file work runs
            // without the GIL.
            auto written = without_gil([&] { return edit::write_lsda(s.tree, path.value); });
            if (!written) return raise(written.error());
            return none();
        });
}

// The method table, ending with CPython's null sentinel.
PyMethodDef methods[] = {
    get_params.method_def(MORVIK_FASTCALL(get)),
    set_params.method_def(MORVIK_FASTCALL(set)),
    list_params.method_def(MORVIK_FASTCALL(list)),
    remove_params.method_def(MORVIK_FASTCALL(remove)),
    to_bytes_params.method_def(MORVIK_FASTCALL(to_bytes)),
    write_params.method_def(MORVIK_FASTCALL(write)),
    {nullptr, nullptr, 0, nullptr},
};

// No getters and no custom `repr`. The docstring comes from the constructor record.
ClassSpec class_spec{"BinoutEditor", constructor_params.docstring(), methods, nullptr, nullptr, construct};
// Filled by the first `class_type` call.
PyTypeObject* type_cache = nullptr;

}  // namespace

PyTypeObject* BinoutEditorState::py_type() { return class_type(class_spec, type_cache); }
// The registry entry that `module.cpp` uses to add the class.
PyTypeObject* binout_editor_type() { return BinoutEditorState::py_type(); }

}  // namespace morvik::py
