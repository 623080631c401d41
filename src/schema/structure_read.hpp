// Reading blocks by their card structure: the table of a built-in keyword,
// a field's line, and the references a block holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "parser/card_format.hpp"
#include "schema/schema.hpp"
#include "schema/structure.hpp"

namespace morvik {

// One block to read: its body (the bytes after its keyword line), the card
// format of the block, and how its keyword name asks it to be read.
struct StructuredBlock {
    std::string_view body;
    CardFormat format = CardFormat::Standard;
    BlockForm form;
};

struct StructuredReadOptions {
    // Chunks of the parallel read of fixed-group keywords are at least this
    // many bytes (small inputs stay one task).
    std::size_t min_chunk_bytes = 262144;
};

// The table of the blocks, in order: one column per entry of s.columns, in
// that order, under its key. A column of group 0 holds one value per record;
// a column of a table, series or set holds its rows of all records one after
// another, and the group's offsets column (key "<first column>.offsets")
// holds, for each row of the parent group, where its rows start, plus the
// total at the end (the layout of Arrow's list arrays). Absent cards and
// blank fields read as their defaults, unreadable values as 0, 0.0 or "".
// Keywords whose records are fixed groups of lines (NODE, ELEMENT_*) are read
// on the worker pool.
ColumnTable read_structured(const CardStructure& s, std::span<const StructuredBlock> blocks,
                            const StructuredReadOptions& options = {});

// Where a field of one record sits in its file: the data line (byte range
// within the block body) and the field's own bytes within it.
struct FieldSite {
    std::uint64_t line_start = 0;  // offsets into the block body
    std::uint64_t line_end = 0;    // without the line ending
    bool has_field = false;        // the line reaches the field (free: enough commas)
    std::uint64_t field_start = 0;
    std::uint64_t field_end = 0;
    std::uint32_t card = 0;        // index into s.cards
    std::uint32_t field = 0;       // index within the card
};

// The site of the field keyed `name` (ASCII case ignored; see assign_keys:
// the field of whichever card of that key the record holds) in record
// `record` of a block, for a field of a
// table or series row `row` of that record (counted within the record; a set
// counts the rows of its repetitions in order). None when the block has no
// such record, the record does not hold that card (absent, or fewer rows), or
// no field has that name.
std::optional<FieldSite> locate_field(const CardStructure& s, const StructuredBlock& block, std::size_t record,
                                      std::string_view name, std::size_t row = 0);

// Every site of the field named `name` in a block, in line order: fn(record,
// row, site) once per record that holds the field's card, and once per row of
// a table, value of a series or repetition of a set that holds it (row counts
// within the record; for the k-th field of a series card, from its k-th
// value on, as locate_field counts). One walk of the block, however many records it holds:
// the way to read a definition's id from every record of a large block.
void for_each_field_site(const CardStructure& s, const StructuredBlock& block, std::string_view name,
                         const std::function<void(std::size_t record, std::size_t row, const FieldSite&)>& fn);

// The card the walk places on each data line it reads, in line order: the
// line (offsets into the block body), the card (an index into s.cards: for a
// solid element in the two-line form, s.solid_head or s.solid_nodes), and for
// a series line how many values it holds. The block's title line has card
// kTitleLine; lines the walk never reaches are not reported.
inline constexpr std::uint32_t kTitleLine = 0xFFFFFFFFu;
struct CardLine {
    std::uint64_t line_start = 0;
    std::uint64_t line_end = 0;
    std::uint32_t card = 0;
    std::size_t record = 0;
    std::size_t values = 0;  // series lines: the values it holds
};
void for_each_card_line(const CardStructure& s, const StructuredBlock& block, const std::function<void(const CardLine&)>& fn);

// The number of records of a block.
std::size_t count_records(const CardStructure& s, const StructuredBlock& block);

// One value of a field that refers to another definition.
struct ReferenceSite {
    std::size_t record = 0;      // record within the block
    std::uint32_t card = 0;      // index into s.cards
    std::uint32_t field = 0;     // index within the card (for a series: the slot on its line)
    // What the value names: the field's mark, or for a field whose kind a
    // code chooses (`coded`), the one kind the code on its line names, or
    // none when the code names nothing known (the value is then not checked;
    // the field's mark still says what it may name).
    RefTarget target;
    bool coded = false;
    std::int64_t value = 0;      // integer, else float truncated (lenient read)
    std::uint64_t line_start = 0;  // the data line, offsets into the block body
    std::uint64_t line_end = 0;
};

// What the value of field `f`, whose kind a code chooses (f.type_field),
// names when its type field `type` reads `type_bytes` (none: the line does
// not reach it): the kind the code names, or none when the codes are not
// known, the code is unreadable or names nothing known. A blank code is the
// type field's default, else 0.
RefTarget type_coded_target(const StructField& f, const StructField& type, std::optional<std::string_view> type_bytes);

// Calls fn for every non-blank value of a field with a reference mark, in
// every record, card, table row and series value of the block, in line order.
// Blank and unreadable values are skipped; 0 is reported (callers decide).
void for_each_reference(const CardStructure& s, const StructuredBlock& block,
                        const std::function<void(const ReferenceSite&)>& fn);

}  // namespace morvik
