// KeywordFile.parse_builtin: the columnar read of one file by a keyword's card
// structure from the built-in library.
#include <string>
#include <vector>

#include "keywords/library.hpp"
#include "python/columns.hpp"
#include "python/keyword/keyword_file.hpp"

namespace morvik::py {
namespace {

const Params parse_builtin_params{
    "KeywordFile.parse_builtin", {{"keyword", "str"}},
    "dict[str, npt.NDArray[np.int64] | npt.NDArray[np.float64] | list[str]]",
    "Parse a keyword using morvik' built-in library (generated from the pyDYNA field database), "
    "returning the same column dict.\n"
    "Errors if the keyword is not in the library."};

PyObject* parse_builtin(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string keyword;
    return call_method<KeywordFileState>(
        self, Borrow::Shared, parse_builtin_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, keyword); },
        [&](KeywordFileState& s) -> PyObject* {
            // The look-up is cheap and fails before anything is read.
            Result<KeywordEntry> entry = require_builtin(keyword);
            if (!entry) return raise(entry.error());
            const std::vector<const KeywordText*> files{&s.text};
            ColumnTable table = without_gil([&] { return read_builtin(files, entry.value()); });
            if (!source_intact(s)) return nullptr;
            return columns_to_dict(std::move(table));
        });
}

}  // namespace

PyMethodDef keyword_file_parse_builtin_method() {
    return parse_builtin_params.method_def(MORVIK_FASTCALL(parse_builtin));
}

}  // namespace morvik::py
