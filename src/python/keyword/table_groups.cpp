// `_table_groups(keyword)`: which rows each column of a built-in read belongs
// to. A column holds one value per record, or the rows of a table, series or
// repeated group of cards, whose "<first column>.offsets" column says where
// each record's (or each parent row's) rows start. The morvik package builds
// list columns for pandas and Arrow from it; guessing the groups from the
// order of the keys would miss the option cards read after a group.
#include <string>
#include <vector>

#include "keywords/library.hpp"
#include "python/frame.hpp"
#include "python/registry.hpp"

namespace morvik::py {
namespace {

const Params table_groups_params{
    "_table_groups", {{"keyword", "str"}}, "list[tuple[str, str | None]]",
    "Every key of the built-in read of `keyword` (`parse_builtin`, `Deck.table`), in its order, with the "
    "offsets key of the group whose rows it holds: for a value column, its own group's; for an offsets "
    "column, its parent group's. None means one value per record (for an offsets column: a group whose "
    "rows belong to the records). Raises `KeyError` if the keyword is not in the library."};

PyObject* table_groups(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string keyword;
    return call_function(
        table_groups_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, keyword); },
        [&]() -> PyObject* {
            Result<KeywordEntry> entry = require_builtin(keyword);
            if (!entry) return raise(entry.error());
            const CardStructure& s = structure_of(entry.value());
            auto offsets_key = [&](std::uint32_t group) -> PyObject* {
                if (group == 0) return none();
                return to_py(s.columns[s.groups[group].offsets_column].key);
            };
            std::vector<const StructColumn*> shown;
            for (const StructColumn& c : s.columns)
                if (!c.hidden) shown.push_back(&c);
            return list_of(shown.size(), [&](std::size_t i) -> PyObject* {
                Ref key = Ref::steal(to_py(shown[i]->key));
                Ref group = Ref::steal(offsets_key(shown[i]->group));
                if (!key || !group) return nullptr;
                return PyTuple_Pack(2, key.get(), group.get());
            });
        });
}

}  // namespace

PyMethodDef table_groups_def = table_groups_params.method_def(MORVIK_FASTCALL(table_groups));

}  // namespace morvik::py
