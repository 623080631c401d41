// What `Deck.table` does not say about its rows: which file each came from
// and the *INCLUDE_TRANSFORM offsets that file's ids take. Private helpers of
// the package's mesh and link code, which shift node, element and part ids
// to the global numbers the solver (and its result files) use.
#include "keywords/library.hpp"
#include "python/deck/deck.hpp"

namespace morvik::py {
namespace {

using State = DeckState;

const Params file_offsets_params{
    "Deck._file_offsets", {}, "list[dict[str, int] | None]",
    "The composed `*INCLUDE_TRANSFORM` offsets of every file, in deck order, as `Entity.offsets` gives "
    "them (None for a file whose ids are not shifted)."};
const Params table_rows_params{
    "Deck._table_rows", {{"keyword", "str"}}, "list[int]",
    "How many records of `keyword` each file holds, in deck order (`table` gives the files' records one file "
    "after another). Files are read as written, without parameter values, which gives the counts of "
    "keywords whose records are a fixed group of lines (nodes, elements). Raises `KeyError` if the library "
    "does not read the keyword."};

PyObject* file_offsets(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<State>(self, Borrow::Shared, file_offsets_params, args, nargs, kwnames,
                                       [&](State& s) -> PyObject* {
                                           return list_of(s.model->file_count(), [&](std::size_t f) {
                                               return offsets_to_py(s.model->offsets_of(f));
                                           });
                                       });
}

// Records of one file's table: a column of the record group holds `count`
// values per record, an offsets column of a group opened by the record one
// more than there are records.
std::uint64_t record_rows(const CardStructure& s, const ColumnTable& table) {
    std::size_t t = 0;
    for (const StructColumn& c : s.columns) {
        if (c.hidden) continue;
        if (t >= table.columns.size()) break;
        const Column& col = table.columns[t++].second;
        if (c.group != 0) continue;
        if (c.offsets) return col.size() == 0 ? 0 : col.size() - 1;
        return col.size() / (col.count == 0 ? 1 : col.count);
    }
    return 0;
}

PyObject* table_rows(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string keyword;
    return call_method<State>(
        self, Borrow::Shared, table_rows_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, keyword); },
        [&](State& s) -> PyObject* {
            Result<KeywordEntry> entry = require_builtin(keyword);
            if (!entry) return raise(entry.error());
            const CardStructure& structure = structure_of(entry.value());
            std::vector<std::uint64_t> rows = without_gil([&] {
                std::vector<std::uint64_t> out(s.model->file_count(), 0);
                for (std::size_t f = 0; f < out.size(); ++f) {
                    // Read as written: a record of a node or element
                    // keyword is a fixed group of lines, so its count does
                    // not depend on parameter values.
                    ColumnTable table = read_builtin({s.model->files[f].get()}, entry.value());
                    out[f] = record_rows(structure, table);
                }
                return out;
            });
            if (Result<void> r = s.model->intact(); !r) return raise(r.error());
            return to_py(rows);
        });
}

}  // namespace

std::vector<PyMethodDef> deck_table_file_methods() {
    return {
        file_offsets_params.method_def(MORVIK_FASTCALL(file_offsets)),
        table_rows_params.method_def(MORVIK_FASTCALL(table_rows)),
    };
}

}  // namespace morvik::py
