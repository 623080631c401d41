// The card structure of a keyword: which cards a block holds, in which order,
// under which conditions, how often, and with which defaults, as the solver
// reads them. The built-in library gives one for every entry (the keywords
// layer builds it from its tables); this layer reads blocks by it.
//
// A structure is a list of items read in order from a block's card lines:
//   Card    one line (absent when its condition fails or the block has ended);
//   Table   one line per row, `count` rows or to the end of the block;
//   Series  the values of one card running on over lines, `count` values;
//   Text    every remaining line, as the text of the card's one field;
//   Set     nested items read `count` times or to the end of the block.
// Option cards come before the items of each record (selected by the
// keyword's name, such as _TITLE or _ID) or after them (read while lines
// remain, such as the A..G cards of a contact). Conditions and counts are
// expressions over the fields read so far in the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parser/card_format.hpp"
#include "schema/card_reader.hpp"
#include "schema/schema.hpp"
#include "schema/type_codes.hpp"

namespace morvik {

// ---- expressions

// A value an expression computes. Texts and lists refer to storage that
// outlives the evaluation (the structure's constants, the walker's slots).
struct ExprValue {
    enum class Tag : std::uint8_t { Null, Int, Float, Text, List };
    Tag tag = Tag::Null;
    std::int64_t i = 0;
    double f = 0.0;
    std::string_view text;
    std::uint32_t list_first = 0;  // List: members list_items[first .. first+count)
    std::uint32_t list_count = 0;

    static ExprValue of_int(std::int64_t v) { ExprValue x; x.tag = Tag::Int; x.i = v; return x; }
    static ExprValue of_float(double v) { ExprValue x; x.tag = Tag::Float; x.f = v; return x; }
    static ExprValue of_text(std::string_view v) { ExprValue x; x.tag = Tag::Text; x.text = v; return x; }
    static ExprValue of_list(std::uint32_t first, std::uint32_t count) {
        ExprValue x; x.tag = Tag::List; x.list_first = first; x.list_count = count; return x;
    }
};

// Operation codes of the compiled expressions (the numbering of the build's
// compiler, src/keywords/expressions.py). A code word holds the operation in
// its low 8 bits and the argument above them.
enum class ExprOp : std::uint8_t {
    Const, Name, Not, Neg, Add, Sub, Mul, Div, Eq, Ne, Lt, Le, Gt, Ge, In, NotIn,
    Abs, Ceil, If, Option, More, AndJump, OrJump,
};

// The constants every expression of a structure may refer to.
struct ExprConstants {
    std::vector<ExprValue> values;
    std::vector<std::uint32_t> list_items;  // indices into values
};

// What an expression can see while a block is read.
struct ExprScope {
    std::span<const ExprValue> slots;         // the fields read so far, by slot
    const ExprConstants* constants = nullptr;
    std::span<const std::string> options;     // option words of the keyword's name
    bool more = false;                        // the block has another line here
};

// Runs compiled code. Malformed code (a stack that under- or overflows, an
// unknown operation) gives null rather than failing: the code comes from the
// build's compiler, and a read never fails on account of it.
ExprValue evaluate(std::span<const std::uint32_t> code, const ExprScope& scope);

// null, 0, 0.0 and "" are false; everything else is true.
bool truthy(const ExprValue& v);

// A count: a whole number of at least 0 (null, negative and text give 0).
std::uint64_t count_of(const ExprValue& v);

// ---- the structure

enum class ItemKind : std::uint8_t { Card, Table, Series, Text, Set };

struct StructField {
    std::string name;
    FieldKind kind = FieldKind::Int;
    std::uint32_t width = 0;
    RefTarget reference;
    bool has_default = false;
    std::int64_t default_int = 0;
    double default_float = 0.0;
    std::string default_text;
    std::int32_t slot = -1;  // the value slot expressions read it by, or -1
    // A reference whose kind the code in another field of the same card
    // chooses (keywords/type_codes.hpp): that field's index, and the codes.
    // `reference` then holds every kind a code may name.
    std::optional<std::uint32_t> type_field;
    TypeCodes type_codes;
    // Filled by finish_structure:
    std::string key;         // the name readers know it by (empty: a placeholder)
    std::uint32_t column = 0;  // where its values go (a series: its one column)
};

struct StructCard {
    std::vector<StructField> fields;
    // Filled by finish_structure:
    ItemKind kind = ItemKind::Card;  // how the card is read (option cards: Card)
    std::uint32_t group = 0;         // the group whose rows hold its values
    columnar::CardPlan plans[2];               // per CardFormat; field k's values go to plans[f][k].column
    bool has_slots = false;
};

struct StructItem {
    ItemKind kind = ItemKind::Card;
    std::uint32_t card = 0;     // Card, Table, Series, Text: index into cards
    std::int32_t when = -1;     // expression index, or -1
    std::int32_t count = -1;    // expression index, or -1: to the end of the block
    std::uint32_t first_child = 0;  // Set: items[first_child .. first_child+child_count)
    std::uint32_t child_count = 0;
    // Filled by finish_structure:
    bool self_conditional = false;  // `when` reads a field of the item's own card
    std::uint32_t group = 0;        // Table, Series, Set: the group it opens
};

struct StructOption {
    std::string name;                  // upper case
    bool post = false;                 // read after the items (else before)
    bool by_more = false;              // present while lines remain (else by the keyword's name)
    std::vector<std::uint32_t> cards;  // indices into cards
};

// The key and source of one column of the structure's table.
struct StructColumn {
    std::string key;
    FieldKind kind = FieldKind::Int;
    std::uint32_t group = 0;
    bool offsets = false;        // the offsets of a group (its rows per parent row)
    bool hidden = false;         // read but not handed out (placeholder fields)
    std::uint32_t card = 0;      // for values: the card and field they come from
    std::uint32_t field = 0;
    std::uint32_t of_group = 0;  // for offsets: the group they describe
};

// A name readers ask for (Keyword.field, the table's key) and the fields
// that carry it: one field, or several cards of which at most one is present
// in any record (the TS1 of each beam formulation's card), which then share
// one column.
struct StructKey {
    std::string key;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sources;  // (card, field), in reading order
};

// Rows that vary per record: group 0 is the record; every table, series and
// set opens a group whose rows belong to the rows of its parent.
struct StructGroup {
    std::int32_t parent = -1;
    std::uint32_t offsets_column = 0;
    std::vector<std::uint32_t> columns;  // value columns of this group
    std::vector<std::uint32_t> children;
};

struct CardStructure {
    std::string name;
    bool repeat = false;
    bool two_line_solid = false;
    bool type_coded = false;  // some field's kind is chosen by a code (StructField::type_field)
    std::vector<StructCard> cards;  // the entry's cards [0, library_cards), then option cards
    std::uint32_t library_cards = 0;
    std::vector<StructItem> items;  // top-level items are [0, top_count)
    std::uint32_t top_count = 0;
    std::vector<StructOption> options;
    std::vector<std::vector<std::uint32_t>> code;  // the expressions
    const ExprConstants* constants = nullptr;      // outlives the structure
    std::vector<std::string> slot_names;           // upper case
    std::vector<std::string> option_words;         // option names the expressions test

    // Filled by finish_structure:
    std::vector<ExprValue> slot_init;  // a name's value before its field is read
    std::vector<StructColumn> columns;
    std::vector<StructKey> keys;  // in reading order
    std::vector<StructGroup> groups;
    bool has_title_option = false;
    bool has_id_option = false;
    // Every item a plain card and no options: records are fixed groups of
    // lines, read by the parallel group read.
    bool fixed_group = false;
    // The two-line form of a solid element: its first card split into the
    // ids (EID, PID) and a line of nodes. Indices into cards, or 0.
    std::uint32_t solid_head = 0;
    std::uint32_t solid_nodes = 0;
};

// Derives the layout of a filled structure: card kinds and groups, column
// keys and plans, slots, self-conditional items, the solid two-line cards.
void finish_structure(CardStructure& s);

// Names every field of a structure whose groups and slots are laid out.
// The first field of a name in reading order keeps it; a later one shares it
// when it sits in the same rows, holds the same kind and its card can never
// be present in a record together with the earlier ones (conditions that
// exclude each other, checked over every value that can decide them);
// otherwise it is keyed NAME@LABEL, LABEL being its card's number in the
// entry (counted from 1) or the name of its option card. Fields named "-"
// are placeholders and get no key.
void assign_keys(CardStructure& s);

// The key a reader's name asks for (ASCII case ignored), or null.
const StructKey* find_key(const CardStructure& s, std::string_view name);

// How one block's keyword name asks the structure to be read.
struct BlockForm {
    std::vector<std::uint32_t> options;  // by-name options, in the order the name gives them
    std::vector<std::string> words;      // what option("...") finds: the name's words
    bool title_line = false;             // one title line before the first record
};

}  // namespace morvik
