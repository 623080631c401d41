// The reference values of blocks whose records are fixed groups of lines
// (NODE, ELEMENT_SHELL, ELEMENT_SOLID, ...), read line by line without the
// general walk: the connectivity check reads millions of these lines.
//
// It gives exactly what for_each_reference gives for such a block (the same
// slots of the same lines, the same values), which the native tests check
// on random blocks; it only skips what that walk builds for blocks of other
// shapes (the table of lines, the slots expressions read, a call through
// std::function per value). A block may be read in pieces, each starting
// after a card line, given the position within the group of its first line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "parser/cards.hpp"
#include "parser/fields.hpp"
#include "schema/card_reader.hpp"
#include "schema/structure.hpp"
#include "schema/structure_read.hpp"

namespace morvik {

// One reference field of one line of the group: where its text is and
// which field of the structure it is.
struct FixedSlot {
    const columnar::FieldPlan* plan = nullptr;
    std::uint32_t card = 0;   // as ReferenceSite.card
    std::uint32_t field = 0;  // as ReferenceSite.field
    RefTarget target;
    std::uint32_t index = 0;  // position among all slots of the layout
};

struct FixedLayout {
    std::vector<std::vector<FixedSlot>> lines;  // per line of a record
    std::uint32_t slot_count = 0;
};

// The layout of a block read as fixed groups, for its format (and for a
// solid element, the one- or two-line form its first line shows). None when
// the block is not read that way (conditional cards, options, a title line).
std::optional<FixedLayout> fixed_reference_layout(const CardStructure& s, const StructuredBlock& block);

// The value a reference slot holds: an integer, else a float truncated
// toward zero; none when blank or unreadable.
inline std::optional<std::int64_t> fixed_slot_value(std::string_view bytes) {
    std::int64_t v = 0;
    if (parse_int_field_into(bytes, v)) return v;
    if (trim_field(bytes).empty()) return std::nullopt;
    double x = 0.0;
    if (parse_float_field_into(bytes, x)) return float_to_int(x);
    return std::nullopt;
}

// The bytes of a plan's first slot in a line (free format when `free`).
inline std::optional<std::string_view> fixed_slot_bytes(std::string_view line, const columnar::FieldPlan& f, bool free) {
    if (!free) {
        if (f.start >= line.size()) return std::nullopt;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(f.width, line.size() - f.start));
        return line.substr(static_cast<std::size_t>(f.start), n);
    }
    return columnar::slot_bytes(line, f);
}

// A piece of a body: its bytes, and the position of its first card line
// within its record.
struct FixedPiece {
    std::string_view text;
    std::size_t first = 0;
};

// Cuts a body into pieces of about `size` bytes, each but the last ending
// right after a card line (so that a run of blank lines never straddles two
// pieces and reads as it does in the whole body), for records of `group`
// lines (the pieces' data lines are counted on the pool when group > 1).
std::vector<FixedPiece> cut_fixed_pieces(std::string_view body, std::size_t size, std::size_t group);

// fn(slot, value, line) for every readable, non-blank value of a reference
// slot in the card lines of `text`, in line order; `first` is the position
// of the text's first card line within its record.
// Sets `encrypted` when the text holds a marker of an encrypted section: a
// piece that starts inside one reads ciphertext, so the caller reads such a
// block whole.
template <class Fn>
void scan_fixed_references(const FixedLayout& layout, std::string_view text, std::size_t first, Fn&& fn,
                           bool& encrypted) {
    const std::size_t group = layout.lines.size();
    if (group == 0) return;
    std::size_t k = first % group;
    for_each_data_line(text, [&](std::string_view line) {
        const std::vector<FixedSlot>& slots = layout.lines[k];
        if (!slots.empty()) {
            const bool free = std::memchr(line.data(), ',', line.size()) != nullptr;
            for (const FixedSlot& slot : slots) {
                std::optional<std::string_view> bytes = fixed_slot_bytes(line, *slot.plan, free);
                if (!bytes) continue;
                if (std::optional<std::int64_t> v = fixed_slot_value(*bytes)) fn(slot, *v, line);
            }
        }
        if (++k == group) k = 0;
    }, encrypted);
}

}  // namespace morvik
