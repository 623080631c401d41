// KeywordFile.parse_schema: the columnar read of one file against a schema
// given as Python tuples.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "python/columns.hpp"
#include "python/keyword/keyword_file.hpp"
#include "schema/columnar.hpp"

namespace morvik::py {
namespace {

const Params parse_schema_params{
    "KeywordFile.parse_schema",
    {{"keyword", "str"}, {"cards", "Sequence[Sequence[tuple[str, str, int, int]]]"}, {"repeat", "bool", "False"}},
    "dict[str, npt.NDArray[np.int64] | npt.NDArray[np.float64] | list[str] | list[list[str]]]",
    "Parse a keyword against a user-defined schema, returning a dict of columns (numpy arrays for "
    "numeric fields, lists for strings).\n\n"
    "Low-level: the Python `@keyword` class layer lowers to this. `cards` is a list of cards, each a "
    "list of `(name, type, width, count)` field tuples where `type` is \"int\" | \"float\" | \"str\"."};

PyObject* parse_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string keyword;
    SchemaCards cards;
    bool repeat = false;
    return call_method<KeywordFileState>(
        self, Borrow::Shared, parse_schema_params, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, keyword) && a.get(1, cards) && a.get(2, repeat); },
        [&](KeywordFileState& s) -> PyObject* {
            Result<KeywordSchema> schema = schema_from_cards(std::move(keyword), std::move(cards), repeat);
            if (!schema) return raise(schema.error());
            const std::vector<const KeywordText*> files{&s.text};
            ColumnTable table = without_gil([&] { return read_columns(files, schema.value()); });
            return columns_to_dict(std::move(table));
        });
}

}  // namespace

PyMethodDef keyword_file_parse_schema_method() { return parse_schema_params.method_def(MORVIK_FASTCALL(parse_schema)); }

}  // namespace morvik::py
