// The record layout of the compiled keyword library. The data itself is
// generated at build time (generate_tables.py writes library_tables.cpp);
// only library.cpp reads these records, everyone else goes through
// KeywordLibrary.
//
// Records refer to each other by index and to names by (offset, length) in one
// string pool: no pointers inside the arrays, so the tables sit in read-only
// memory without load-time relocations, and no constructors, so they are
// constant-initialised and cost nothing at import.
#pragma once

#include <cstdint>

#include "schema/schema.hpp"

namespace morvik::keywords {

// A reference target: the EntityKind bit set, and for a list of kinds the
// list order (kind code + 1 in five-bit groups, first kind lowest; 0 when the
// target is none or one kind).
struct RefRecord {
    std::uint32_t kinds;
    std::uint32_t order;
};

struct FieldRecord {
    std::uint32_t name;      // offset in the pool
    std::uint16_t width;     // bytes in standard fixed-column format
    std::uint8_t name_len;
    FieldKind kind;
    std::uint8_t ref;        // index into refs; 0 is no reference
};

struct CardRecord {
    std::uint32_t first_field;
    std::uint32_t field_count;
};

// A run of card indices in list_cards: the cards of one or more entries.
struct CardListRecord {
    std::uint32_t first;
    std::uint32_t count;
};

struct EntryRecord {
    std::uint32_t name;
    std::uint16_t name_len;
    std::uint16_t card_list;
    std::uint16_t structure;  // index into structures
};

// ---- The card structure: how an entry's cards are read from a block.

// A constant of the expressions and the defaults. kind: 0 null, 1 int (i),
// 2 float (f), 3 text (pool offset a, length b), 4 list (list_items a .. a+b).
struct ConstRecord {
    std::int64_t i;
    double f;
    std::uint32_t a;
    std::uint32_t b;
    std::uint8_t kind;
};

// An expression: code[first .. first+count), each word an operation code in
// the low 8 bits and its argument above them.
struct ExprRecord {
    std::uint32_t first;
    std::uint16_t count;
};

// The value a blank field reads as: field index within its card (within all
// of an option's cards, for option defaults) and a constant.
struct DefaultRecord {
    std::uint16_t field;
    std::uint16_t value;
};

// One item. kind: 0 card, 1 table, 2 series, 3 text, 4 set. when and count
// are expression index + 1, 0 when absent (no count: to the end of the
// block). A set's items are items[children .. children+child_count).
struct ItemRecord {
    std::uint8_t kind;
    std::uint16_t card;
    std::uint16_t when;
    std::uint16_t count;
    std::uint32_t defaults;
    std::uint16_t default_count;
    std::uint32_t children;
    std::uint16_t child_count;
};

// An option's cards are card records cards[option_cards[first .. first+count)].
struct OptionRecord {
    std::uint32_t name;
    std::uint8_t name_len;
    std::uint8_t post;     // read after the items (else before)
    std::uint8_t by_more;  // present while lines remain (else when the name carries it)
    std::uint32_t cards;
    std::uint16_t card_count;
    std::uint32_t defaults;
    std::uint16_t default_count;
};

struct NameRecord {
    std::uint32_t offset;
    std::uint16_t length;
};

// names: the upper-case field names the expressions read, one value slot
// each; words: the option names the expressions test. flags: 1 repeat,
// 2 two-line solid.
struct StructureRecord {
    std::uint32_t items;
    std::uint16_t item_count;
    std::uint32_t options;
    std::uint8_t option_count;
    std::uint32_t names;
    std::uint16_t name_count;
    std::uint32_t words;
    std::uint8_t word_count;
    std::uint8_t flags;
};

// A bare keyword name read as a generated entry (HOURGLASS -> HOURGLASS_HOURGLASS).
struct AliasRecord {
    std::uint32_t name;
    std::uint16_t name_len;
    std::uint16_t entry;
};

struct LibraryTables {
    const char* pool;
    std::uint32_t pool_size;
    const RefRecord* refs;
    std::uint32_t ref_count;
    const FieldRecord* fields;
    std::uint32_t field_count;
    const CardRecord* cards;
    std::uint32_t card_count;
    const std::uint16_t* list_cards;
    std::uint32_t list_card_count;
    const CardListRecord* lists;
    std::uint32_t list_count;
    const EntryRecord* entries;      // generated entries, sorted by name bytes
    std::uint32_t entry_count;
    const EntryRecord* handwritten;  // NODE, then PART
    std::uint32_t handwritten_count;
    const ConstRecord* consts;
    std::uint32_t const_count;
    const std::uint32_t* list_items;
    const std::uint32_t* code;
    const ExprRecord* exprs;
    const DefaultRecord* defaults;
    const ItemRecord* items;
    const OptionRecord* options;
    const std::uint16_t* option_cards;
    const NameRecord* names;
    const NameRecord* words;
    const StructureRecord* structures;
    std::uint32_t structure_count;
    const AliasRecord* aliases;  // sorted by name bytes
    std::uint32_t alias_count;
};

extern const LibraryTables kLibraryTables;

}  // namespace morvik::keywords
