// Writing one field of one card line, keeping every other byte of the line
// where it can. The one field writer behind every field edit of a deck.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace morvik {

enum class FieldWriteKind : std::uint8_t { InPlace, Reflowed };

struct FieldWriteResult {
    std::string line;  // the line's new content (no line ending)
    FieldWriteKind kind = FieldWriteKind::InPlace;
};

// How the value sits in its columns: right-aligned (numbers, and fields of
// unknown kind), or left-aligned (texts, as pre-processors write them).
enum class FieldAlign : std::uint8_t { Right, Left };

// Writes `value` as field `col` of card line `line` (its content, without
// line ending), whose fields have the column widths `widths` (in the
// line's own format).
//
// 1. A line holding a comma is in free format: the value replaces the
//    col-th comma-separated text (blanks included), or is appended after
//    enough commas to become it. "in place".
// 2. A fixed-format line: when the value fits its field, it is written into
//    the field's columns (padded with blanks, right- or left-aligned), every
//    byte outside them kept; a line shorter than the field is padded. "in
//    place".
// 3. A value wider than its field re-emits the line in free format: each
//    field's trimmed text (bytes that are not UTF-8 give an empty text),
//    the value in field col, trailing empty texts after it dropped, joined by
//    commas. "reflowed".
//
// None when col is not below the number of widths on a fixed line. Refused
// (a Usage error, nothing written) when the result would read differently
// than one changed field: a value holding a line break; a comma in a
// fixed-format line of several fields (a card of one text field, `text_card`,
// takes commas, as does a free-format line); a text card's value wider than
// its field (its line is read by its columns); a line whose first non-blank
// byte becomes '$' (a comment) or whose first byte becomes '*' (a keyword).
Result<std::optional<FieldWriteResult>> write_field(std::string_view line, std::size_t col,
                                                     std::span<const std::uint64_t> widths, std::string_view value,
                                                     FieldAlign align = FieldAlign::Right, bool text_card = false);

}  // namespace morvik
