// Writing single fields of a deck's files, every other byte kept. The edits
// are the files' pending line edits: reads (fields, tables, definitions,
// references, validation, line numbers) keep seeing the files as read, and
// File.to_bytes / File.write show the edits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "model/deck.hpp"
#include "parser/field_write.hpp"
#include "platform/error.hpp"

namespace morvik {

// The field named `name` of a block, found where Keyword.field (record 0)
// or Entity.field (its record and row, `builtin_only`) reads it, written as
// `value` into the line's current text: right-aligned in its columns
// (left-aligned for a text field), or, too wide, the line re-emitted in free
// format. None when the block holds no such field. Refused as write_field
// refuses (nothing changed).
Result<std::optional<FieldWriteKind>> set_named_field(DeckModel& deck, std::size_t file, std::size_t block,
                                                      std::string_view name, std::string_view value,
                                                      std::uint64_t record = 0, bool builtin_only = false,
                                                      std::uint64_t row = 0);

// File.set_field: slot `col` of card line `row` of block `block` (rows as
// raw cards count them: blank lines inside the body are cards, a _TITLE
// block's title line is row 0), the line's slots having the column
// `widths` as given. None when the block, the row or (on a fixed-format
// line) the slot is out of range.
Result<std::optional<FieldWriteKind>> set_field_at(DeckModel& deck, std::size_t file, std::size_t block,
                                                   std::uint64_t row, std::uint64_t col,
                                                   std::span<const std::uint64_t> widths, std::string_view value);

}  // namespace morvik
