// Fields that hold parameter references (&name, -&name), read as the values
// they name: the typed reads of the deck see the parameter's value where the
// file says &name. The file's bytes are never changed; raw cards, the
// byte-exact text and single-file reads keep the text as written.
//
// Readers that take a field's bytes one at a time (Keyword.field,
// Entity.field, definition ids) ask resolved_field_text. Readers that read
// whole blocks by their card structure (tables, reference scans, the
// definition walk of a block that holds a reference) read a resolved body
// instead: the block's text with each line that holds a reference rewritten
// in free format, every field of its card in order and each reference
// replaced by its value. Lines keep their number and order,
// so the card structure's walk sees the same cards, and offsets map back to
// the file as written. Keyword.field and Entity.field find their field's
// card in the resolved body too (a card present only for some ELFORM), then
// read its bytes in the line as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keywords/library.hpp"
#include "model/deck.hpp"
#include "schema/schema.hpp"
#include "schema/structure_read.hpp"

namespace morvik {

// The text a field's bytes read as in block `block` of file `file`: the
// value of the parameter they refer to, when they hold a reference that
// resolves there; none otherwise (read the bytes as they are).
std::optional<std::string> resolved_field_text(const DeckModel& deck, std::size_t file, std::uint64_t block,
                                               std::string_view field_bytes);

// An integer read leniently from a field's bytes (lenient_int), a
// reference read as its value.
std::optional<std::int64_t> resolved_int(const DeckModel& deck, std::size_t file, std::uint64_t block,
                                         std::string_view field_bytes);

struct ResolvedBody {
    std::string text;
    // The rewritten lines, in order: their span in `text` and in the body as
    // written (both without line endings).
    struct Line {
        std::uint64_t start = 0, end = 0;
        std::uint64_t original_start = 0, original_end = 0;
    };
    std::vector<Line> lines;

    // The offset in the body as written of offset `at` of `text` (an offset
    // inside a rewritten line maps to its start in the original line).
    std::uint64_t original_offset(std::uint64_t at) const;
};

// Block `block` of file `file` (read by structure `s` as `block_in`) with its
// references resolved; null when it holds none that resolves (or the deck
// defines no parameter), so the block reads as written. A large block's
// outcome is made once and kept by the deck (model/resolved_cache.hpp).
std::shared_ptr<const ResolvedBody> resolved_body(const DeckModel& deck, std::size_t file, std::size_t block,
                                                  const CardStructure& s, const StructuredBlock& block_in);

// Deck.table_with: the read of a schema over every file, references
// resolved (a schema's cards are a block's lines in order).
ColumnTable read_deck_columns(const DeckModel& deck, const KeywordSchema& schema);

// Deck.table: the built-in read of `entry` over every file, references
// resolved.
ColumnTable read_deck_table(const DeckModel& deck, KeywordEntry entry, const StructuredReadOptions& options = {});

}  // namespace morvik
