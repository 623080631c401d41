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
};

extern const LibraryTables kLibraryTables;

}  // namespace morvik::keywords
