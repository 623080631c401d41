// write_keyword: columns taken out of a dict (copied while the GIL is held),
// then formatted and written with the GIL released.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "python/frame.hpp"
#include "python/numpy_api.hpp"
#include "python/registry.hpp"
#include "keywords/keyword_write.hpp"
#include "schema/writer.hpp"

namespace morvik::py {
namespace {

constexpr const char* kBadColumn = "each column must be a numpy array of integers or floats or a list[str]";

// A dict argument, borrowed for the call.
struct DictArg {
    PyObject* obj = nullptr;
};

bool from_py(PyObject* obj, DictArg& out) {
    if (!PyDict_Check(obj)) {
        raise_not_instance(obj, "dict");
        return false;
    }
    out.obj = obj;
    return true;
}

// Tries one array form; a mismatch is not an error here (false, nothing
// set), other failures are (false, exception set).
template <class T>
bool try_array(PyObject* value, ColumnVector<T>& out, bool& matched) {
    ArrayIn<T, 1> arr;
    matched = from_py(value, arr);
    if (!matched) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
        PyErr_Clear();
        return true;
    }
    // Copied at once: converting the next column may run Python code.
    typename ArrayIn<T, 1>::View v = arr.view();
    out.resize(v.size());
    if (v.size() != 0) std::memcpy(out.data(), v.data, v.size() * sizeof(T));
    return true;
}

bool text_column(PyObject* value, std::vector<std::string>& out, bool& matched) {
    matched = false;
    if (!PyList_Check(value)) return true;
    const Py_ssize_t n = PyList_Size(value);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!PyUnicode_Check(PyList_GetItem(value, i))) return true;
    matched = true;
    out.resize(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_ssize_t len = 0;
        const char* s = PyUnicode_AsUTF8AndSize(PyList_GetItem(value, i), &len);
        if (!s) return false;
        out[static_cast<std::size_t>(i)].assign(s, static_cast<std::size_t>(len));
    }
    return true;
}

// One column from a dict value; false with an exception set on failure.
bool column_from(PyObject* value, Column& col) {
    bool matched = false;
    col.kind = FieldKind::Int;
    if (!try_array(value, col.ints, matched)) return false;
    if (matched) return true;
    col.kind = FieldKind::Float;
    if (!try_array(value, col.floats, matched)) return false;
    if (matched) return true;
    col.kind = FieldKind::Str;
    if (!text_column(value, col.texts, matched)) return false;
    if (matched) return true;
    PyErr_SetString(PyExc_TypeError, kBadColumn);
    return false;
}

// "columns['x']", naming a column in messages as the caller wrote it.
bool label_of(PyObject* key, std::string& out) {
    Ref text = Ref::steal(PyObject_Repr(key));
    if (!text) return false;
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(text.get(), &n);
    if (!s) return false;
    out = "columns[" + std::string(s, static_cast<std::size_t>(n)) + "]";
    return true;
}

// The dict's values as columns and its keys as labels (and, for string keys,
// names), from a snapshot of the values: converting one cannot disturb the walk.
struct NamedColumns {
    std::vector<Column> columns;
    std::vector<std::string> labels;
    std::vector<std::string> names;
};

bool named_columns(PyObject* dict, NamedColumns& out) {
    Ref keys = Ref::steal(PyDict_Keys(dict));
    Ref values = Ref::steal(PyDict_Values(dict));
    if (!keys || !values) return false;
    const auto n = static_cast<std::size_t>(PyList_Size(values.get()));
    out.columns.resize(n);
    out.labels.resize(n);
    out.names.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto at = static_cast<Py_ssize_t>(i);
        if (!column_from(PyList_GetItem(values.get(), at), out.columns[i])) return false;
        PyObject* key = PyList_GetItem(keys.get(), at);
        if (!label_of(key, out.labels[i])) return false;
        if (PyUnicode_Check(key) && !py::from_py(key, out.names[i])) return false;
    }
    return true;
}

const Params write_keyword_params{
    "write_keyword",
    {{"path", "_Path"}, {"name", "str"},
     {"columns", "dict[str, npt.NDArray[np.integer] | npt.NDArray[np.floating] | list[str]]"}},
    "None",
    "Author a single-keyword deck from columnar arrays and write it to `path` \xe2\x80\x94 the inverse of the "
    "columnar read path (`Deck.table` / `parse_keyword`).\n\n"
    "`columns` maps field names to one-dimensional numpy arrays or lists of `str`, all of the same length N. "
    "An array of integers of any width is an integer column (written as int64), an array of floats of any "
    "width a float column (its values as float64: a float32 0.1 is written as 0.10000000149011612), in any "
    "byte order or layout. "
    "The cards are emitted in dict order, in free (comma) format, one card line per row, with no per-row "
    "Python objects. The file is `*KEYWORD`, `*<name>`, the N card lines and `*END`. Rows are formatted in "
    "parallel with the GIL released.\n\n"
    "A keyword of the built-in library whose records span more than one plain card (a `*PART`, a `*MAT_...`, a "
    "`*DEFINE_CURVE`, ...) is written by its card structure instead: the columns are matched to its fields by "
    "name (without regard to case; the names `parse_builtin` gives, tables and series with their "
    "`\"<first column>.offsets\"`), and each record becomes its cards, one line per card in the order the "
    "solver reads them: a heading or title as text, cards present under a condition only where it holds, the "
    "option cards the keyword's name selects (`_TITLE`, `_ID`, ...). Records of keywords read to the end of "
    "their block (a curve's points) each get a block of their own. `write_keyword(p, name, "
    "kf.parse_builtin(name))` reads back as the same columns. Columns it cannot place (unknown names, lengths "
    "or offsets that disagree, a value on a card its record does not hold) raise `ValueError` before anything "
    "is written."};

PyObject* write_keyword(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PathArg path;
    std::string name;
    DictArg dict;
    return call_function(
        write_keyword_params, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, path) && a.get(1, name) && a.get(2, dict); },
        [&]() -> PyObject* {
            if (!numpy_ready()) return nullptr;
            NamedColumns c;
            if (!named_columns(dict.obj, c)) return nullptr;
            Result<void> r =
                without_gil([&] { return write_named_keyword(path.value, name, c.columns, c.names, c.labels); });
            if (!r) return raise(r.error());
            return none();
        });
}

const Params write_rows_params{
    "_write_rows",
    {{"path", "_Path"}, {"name", "str"},
     {"columns", "dict[str, npt.NDArray[np.int64] | npt.NDArray[np.float64] | list[str]]"}},
    "None",
    "`write_keyword`'s one line per row, in the order of the columns, whatever the keyword: the writer of "
    "user schemas (`morvik.schema`), whose cards are theirs, not the library's."};

PyObject* write_rows(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PathArg path;
    std::string name;
    DictArg dict;
    return call_function(
        write_rows_params, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, path) && a.get(1, name) && a.get(2, dict); },
        [&]() -> PyObject* {
            if (!numpy_ready()) return nullptr;
            NamedColumns c;
            if (!named_columns(dict.obj, c)) return nullptr;
            Result<void> r = without_gil([&] { return morvik::write_keyword(path.value, name, c.columns, c.labels); });
            if (!r) return raise(r.error());
            return none();
        });
}

}  // namespace

PyMethodDef write_rows_def = write_rows_params.method_def(MORVIK_FASTCALL(write_rows));
PyMethodDef write_keyword_def = write_keyword_params.method_def(MORVIK_FASTCALL(write_keyword));

}  // namespace morvik::py
