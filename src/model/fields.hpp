// Fields of a deck's blocks by name: where a field sits, and its value.
//
// A block is read by the schema registered for its keyword on the deck
// (user schemas keep the fixed-group rule: card k is data line T + k, T = 1
// for a _TITLE name), else by its keyword's card structure in the built-in
// library (options, conditional cards, tables, series, and every record of a
// repeating entry). Reads always see the file as read from disk, never
// pending edits. Cards are placed as the deck's parameters make them (a
// condition or count over a field written &name reads its value), and a
// location always points at the bytes as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/deck.hpp"
#include "platform/error.hpp"
#include "schema/schema.hpp"

namespace morvik {

// Where a named field sits: the card line that holds it and the field's own
// bytes within it, with what the field writer needs to rewrite it.
struct FieldLocation {
    std::size_t file = 0;
    std::size_t block = 0;
    std::uint64_t record = 0;
    std::string name;             // as the schema spells it (built-in fields: their key)
    FieldKind kind = FieldKind::Int;
    RefTarget reference;          // built-in fields only
    bool registered = false;      // found through a schema registered on the deck
    std::uint64_t line_start = 0;  // the card line, byte offsets in the file (no line ending)
    std::uint64_t line_end = 0;
    bool has_text = false;        // the line reaches the field (free format: enough commas)
    std::uint64_t text_start = 0;  // the field's bytes, offsets in the file
    std::uint64_t text_end = 0;
    // The card's slots on this line, in order, their widths in the block's
    // format (at most 4096 listed), and the field's first slot: the address
    // of a field write.
    std::vector<std::uint64_t> widths;
    std::size_t slot = 0;
};

// The field named `name` (ASCII case ignored; a built-in field by its key:
// the card of that key the record holds) in record `record` (0 for
// Keyword.field) of a block. None
// when the block's keyword has no schema, no field has that name, or the
// record lacks the card holding it. `builtin_only` skips the deck's
// registered schemas (entity reads). `row` picks the repetition of a set
// within the record (an entity of a *PART_PART block); a field on a card of
// the record outside the set is read from the record.
std::optional<FieldLocation> find_field(const DeckModel& deck, std::size_t file, std::size_t block,
                                        std::string_view name, std::uint64_t record = 0, bool builtin_only = false,
                                        std::uint64_t row = 0);

// The names a field of a block can be asked by, for an error that lists
// them: the fields of the schema registered for its keyword (unless
// `builtin_only`), else the keys of its built-in card structure ("T1",
// "ISYM@B"), both in reading order, and the keyword's name to go with them.
// None when the keyword has neither.
struct FieldNames {
    std::string keyword;
    std::vector<std::string> names;
};
std::optional<FieldNames> field_names(const DeckModel& deck, std::size_t file, std::size_t block,
                                      bool builtin_only = false);

// Whether `name` (ASCII case ignored) is a field of the block's keyword at
// all, for a find_field that found nothing: a name that none of the fields
// has is the NotFound error "'{name}' is not a field of {keyword}; its
// fields: A, B, ...", with "; closest names: ..." (closest_names) before the
// list when some are close. A field the block merely lacks (its card absent), and
// any name of a keyword without a schema, pass.
Result<void> check_field_name(const DeckModel& deck, std::size_t file, std::size_t block, std::string_view name,
                              bool builtin_only = false);

// The located field's bytes as read from disk; none when the line ends
// before the field.
std::optional<std::string_view> read_field_text(const DeckModel& deck, const FieldLocation& at);

// A field's value: an integer, a float, a text, or nothing.
using FieldValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// What a field's bytes read as, the way Keyword.field reads them (no
// parameter resolved): an Int an integer, else a number truncated toward
// zero, else the text; a Float a number, else the text; a Str the text.
FieldValue field_text_value(FieldKind kind, std::string_view bytes);

// The value Keyword.field gives: text missing -> ""; Int: an integer, else a
// number truncated toward zero (saturating), else the text; Float: a
// number, else the text; Str: the text. Numbers are read in every form the
// solver accepts (1.5D-3, 1.5-3 as well as 1.5e-3); texts are trimmed and
// read as UTF-8, or as Latin-1 when they are not UTF-8.
FieldValue keyword_field_value(const DeckModel& deck, const FieldLocation& at);

// The value Entity.field gives: like keyword_field_value, but a number that
// cannot be read, and a field whose text is missing or blank, is nothing
// rather than its text.
FieldValue entity_field_value(const DeckModel& deck, const FieldLocation& at);

// An integer read leniently from a field's bytes: an integer, else a float
// truncated toward zero with saturation; none when blank or unreadable.
std::optional<std::int64_t> lenient_int(std::string_view bytes);

}  // namespace morvik
