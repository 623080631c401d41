// `_locate_field` and `_block_references`: the card structure's site finders
// on one block of a file, for tests and tooling until the deck model uses
// them. Private: not among the module's documented functions.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "keywords/entity_kinds.hpp"
#include "keywords/library.hpp"
#include "model/fields.hpp"
#include "python/deck/deck.hpp"
#include "python/frame.hpp"
#include "python/registry.hpp"
#include "schema/structure_read.hpp"

namespace morvik::py {
namespace {

// The file and its block as a library keyword, or a raised exception.
struct OpenBlock {
    KeywordText text;
    BuiltinBlock block;
};

std::optional<OpenBlock> open_block(const std::string& path, std::uint64_t index) {
    Result<KeywordText> text = without_gil([&] { return open_keyword_text(path); });
    if (!text) {
        raise(text.error());
        return std::nullopt;
    }
    if (index >= text->blocks.size()) {
        raise(ErrorKind::Range, "block index " + std::to_string(index) + " out of range");
        return std::nullopt;
    }
    std::optional<BuiltinBlock> b = builtin_block(*text, static_cast<std::size_t>(index));
    if (!b) {
        raise(ErrorKind::NotFound, "'" + block_name(text->bytes(), text->blocks[index]) +
                                       "' is not in the built-in keyword library");
        return std::nullopt;
    }
    return OpenBlock{std::move(text).value(), std::move(*b)};
}

const Params locate_field_params{
    "_locate_field",
    {{"path", "str"}, {"block", "int"}, {"record", "int"}, {"name", "str"}, {"row", "int", "0"}},
    "tuple[int, int, int | None, int | None] | None",
    "Where field `name` of record `record` (row `row` of its table or series) of block `block` of\n"
    "the file sits, read by the keyword's card structure: `(line_start, line_end, field_start,\n"
    "field_end)` as byte offsets in the file (the field's pair None when the line ends before\n"
    "it), or None when the record does not hold that field."};

PyObject* locate_field_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string path, name;
    std::uint64_t block = 0, record = 0, row = 0;
    return call_function(
        locate_field_params, args, nargs, kwnames,
        [&](Args& a) { return a.get(0, path) && a.get(1, block) && a.get(2, record) && a.get(3, name) && a.get(4, row); },
        [&]() -> PyObject* {
            std::optional<OpenBlock> b = open_block(path, block);
            if (!b) return nullptr;
            const CardStructure& s = structure_of(b->block.entry);
            std::optional<FieldSite> site =
                locate_field(s, b->block.block, static_cast<std::size_t>(record), name, static_cast<std::size_t>(row));
            if (!site) return none();
            const auto base = static_cast<std::uint64_t>(b->block.block.body.data() - b->text.bytes().data());
            Ref line_start = Ref::steal(to_py(base + site->line_start));
            Ref line_end = Ref::steal(to_py(base + site->line_end));
            Ref field_start = Ref::steal(site->has_field ? to_py(base + site->field_start) : none());
            Ref field_end = Ref::steal(site->has_field ? to_py(base + site->field_end) : none());
            if (!line_start || !line_end || !field_start || !field_end) return nullptr;
            return PyTuple_Pack(4, line_start.get(), line_end.get(), field_start.get(), field_end.get());
        });
}

const Params block_references_params{
    "_block_references", {{"path", "str"}, {"block", "int"}},
    "tuple[int, list[tuple[int, str, tuple[str, ...], int, int]]]",
    "Block `block` of the file read by its keyword's card structure: `(records, references)`, the\n"
    "references being `(record, field, kinds, value, line_start)` for every non-blank value of a\n"
    "field that holds an id, `line_start` a byte offset in the file."};

PyObject* block_references_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string path;
    std::uint64_t block = 0;
    return call_function(
        block_references_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, path) && a.get(1, block); },
        [&]() -> PyObject* {
            std::optional<OpenBlock> b = open_block(path, block);
            if (!b) return nullptr;
            const CardStructure& s = structure_of(b->block.entry);
            const auto base = static_cast<std::uint64_t>(b->block.block.body.data() - b->text.bytes().data());
            std::vector<ReferenceSite> sites;
            for_each_reference(s, b->block.block, [&](const ReferenceSite& site) { sites.push_back(site); });
            const std::size_t records = count_records(s, b->block.block);
            Ref list = Ref::steal(list_of(sites.size(), [&](std::size_t i) -> PyObject* {
                const ReferenceSite& r = sites[i];
                const RefKinds kinds = ref_kinds(r.target);
                std::vector<std::string> names;
                for (EntityKind k : kinds) names.emplace_back(entity_kind_name(k));
                Ref record = Ref::steal(to_py(static_cast<std::uint64_t>(r.record)));
                const StructField& f = s.cards[r.card].fields[r.field];
                Ref field = Ref::steal(to_py(f.key.empty() ? f.name : f.key));
                Ref kind_list = Ref::steal(to_py(names));
                Ref kind_tuple = Ref::steal(kind_list ? PyList_AsTuple(kind_list.get()) : nullptr);
                Ref value = Ref::steal(to_py(r.value));
                Ref line = Ref::steal(to_py(base + r.line_start));
                if (!record || !field || !kind_tuple || !value || !line) return nullptr;
                return PyTuple_Pack(5, record.get(), field.get(), kind_tuple.get(), value.get(), line.get());
            }));
            Ref count = Ref::steal(to_py(static_cast<std::uint64_t>(records)));
            if (!list || !count) return nullptr;
            return PyTuple_Pack(2, count.get(), list.get());
        });
}

const Params block_cards_params{
    "_block_cards", {{"path", "str"}, {"block", "int"}},
    "list[tuple[int, int, list[str], list[int], list[str], int, list[int | float | str], list[bool]]]",
    "The data lines of block `block` of the file as its keyword's card structure places them:\n"
    "`(line, record, keys, widths, kinds, row, values)` for every line the walk reads, `line` its\n"
    "number in the file, `keys` the names of the card's fields (\"\" for a placeholder), `widths`\n"
    "their widths in the block's format (a series line: every field of its card), `kinds` their\n"
    "kinds (\"int\", \"float\", \"str\"), `row` the line's place among the block's card lines as raw\n"
    "cards count them (File.set_field's row), and `values` what each field reads as (as\n"
    "Keyword.field reads a field: \"\" for a missing or blank one; no parameter resolved), and\n"
    "`decides` whether a field's value decides which cards follow (a condition or a count reads\n"
    "it). The title line has the key `TITLE`."};

PyObject* block_cards_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::string path;
    std::uint64_t block = 0;
    return call_function(
        block_cards_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, path) && a.get(1, block); },
        [&]() -> PyObject* {
            std::optional<OpenBlock> b = open_block(path, block);
            if (!b) return nullptr;
            const CardStructure& s = structure_of(b->block.entry);
            const std::string_view bytes = b->text.bytes();
            const auto base = static_cast<std::uint64_t>(b->block.block.body.data() - bytes.data());
            const std::size_t format = static_cast<std::size_t>(b->block.block.format);

            struct Row {
                std::uint64_t line, record, row;
                std::vector<std::string> keys, kinds;
                std::vector<std::uint64_t> widths;
                std::vector<FieldValue> values;
                std::vector<bool> decides;
            };
            const std::vector<LineIndex::Line>& raw = b->text.line_index->card_lines(b->text, static_cast<std::size_t>(block));
            std::vector<Row> rows;
            LineCursor lines(b->text);
            std::size_t raw_at = 0;
            for_each_card_line(s, b->block.block, [&](const CardLine& c) {
                const std::uint64_t at = base + c.line_start;
                while (raw_at < raw.size() && raw[raw_at].start < at) ++raw_at;
                Row r{lines.line_of(at), c.record, raw_at, {}, {}, {}, {}, {}};
                const std::string_view text = bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(c.line_end - c.line_start));
                if (c.card == kTitleLine) {
                    r.keys.emplace_back("TITLE");
                    r.kinds.emplace_back("str");
                    r.widths.push_back(80);
                    r.values.emplace_back(field_text_value(FieldKind::Str, text));
                    r.decides.push_back(false);
                } else {
                    // The two cards of a solid element in the two-line form
                    // read card 0's fields: the ids, then the nodes.
                    const bool head = s.solid_head != 0 && c.card == s.solid_head;
                    const bool nodes = s.solid_head != 0 && c.card == s.solid_nodes;
                    const StructCard& card = (head || nodes) ? s.cards[0] : s.cards[c.card];
                    const columnar::CardPlan& plan = s.cards[c.card].plans[format];
                    const std::size_t first = nodes ? 2 : 0;
                    for (std::size_t k = 0; k < plan.size(); ++k) {
                        const StructField& f = card.fields[first + k];
                        r.keys.push_back(f.key);
                        r.kinds.emplace_back(f.kind == FieldKind::Int ? "int" : f.kind == FieldKind::Float ? "float" : "str");
                        r.widths.push_back(plan[k].width);
                        const std::optional<std::string_view> slot = columnar::slot_bytes(text, plan[k]);
                        r.values.push_back(slot ? field_text_value(f.kind, *slot) : FieldValue(std::string()));
                        r.decides.push_back(f.slot >= 0);
                    }
                }
                rows.push_back(std::move(r));
            });
            return list_of(rows.size(), [&](std::size_t i) -> PyObject* {
                Ref line_no = Ref::steal(to_py(rows[i].line));
                Ref record = Ref::steal(to_py(rows[i].record));
                Ref keys = Ref::steal(to_py(rows[i].keys));
                Ref widths = Ref::steal(list_of(rows[i].widths.size(), [&](std::size_t k) { return to_py(rows[i].widths[k]); }));
                Ref kinds = Ref::steal(to_py(rows[i].kinds));
                Ref row = Ref::steal(to_py(rows[i].row));
                Ref values = Ref::steal(list_of(rows[i].values.size(), [&](std::size_t k) { return field_value_to_py(rows[i].values[k]); }));
                Ref decides = Ref::steal(list_of(rows[i].decides.size(), [&](std::size_t k) { return to_py(static_cast<bool>(rows[i].decides[k])); }));
                if (!line_no || !record || !keys || !widths || !kinds || !row || !values || !decides) return nullptr;
                return PyTuple_Pack(8, line_no.get(), record.get(), keys.get(), widths.get(), kinds.get(), row.get(), values.get(),
                                    decides.get());
            });
        });
}

}  // namespace

PyMethodDef block_cards_def = block_cards_params.method_def(MORVIK_FASTCALL(block_cards_py));
PyMethodDef locate_field_def = locate_field_params.method_def(MORVIK_FASTCALL(locate_field_py));
PyMethodDef block_references_def = block_references_params.method_def(MORVIK_FASTCALL(block_references_py));

}  // namespace morvik::py
