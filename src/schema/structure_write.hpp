// Writing a built-in keyword from its columns: the inverse of the structured
// read. Each record becomes the cards the structure reads for it, in the
// order it reads them, so that reading the written text gives back the
// columns.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "schema/schema.hpp"
#include "schema/structure.hpp"

namespace morvik {

// What the caller gives for one column of the structure (s.columns, same
// order): its values, or null when not given, and how messages name it.
struct GivenColumn {
    const Column* values = nullptr;
    std::string label;
};

// The bodies of the blocks that hold the records (their card lines, each
// ended by LF; the keyword lines are the caller's). Records share one block
// when the structure tells them apart by their cards alone; a structure that
// reads to the end of its block (a curve's points, optional cards read while
// lines remain) gets one block per record.
//
// Per record, in reading order: the option cards the keyword's name selects
// (`form`), the items (a card only where its condition holds with the
// record's values; tables, series and repetitions of sets with the rows
// their offsets columns give), then the optional cards read while lines
// remain, up to the last that holds a value other than its default. A card
// is one free-format line (its values joined by commas, none after the last
// given one); a card of one text field, and a card whose texts hold commas,
// is written in its columns.
//
// Refused with a Usage error naming the column, before anything is written:
// lengths that do not agree with their group's rows or offsets; offsets that
// are not a rising sequence from 0 to the group's rows; a row count that a
// count field of the record contradicts; a value, other than the default a
// read would give, on a card the record does not hold (its condition fails,
// or an option the name does not carry); a value that would change the
// deck's lines (a line break, a comma where it would split a card, a card
// starting a comment or keyword line); a float in an integer field that is
// not whole.
Result<std::vector<std::string>> format_structured(const CardStructure& s, const BlockForm& form,
                                                   std::span<const GivenColumn> columns);

}  // namespace morvik
