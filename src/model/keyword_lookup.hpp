// The blocks a keyword name asks for (Deck.keywords, File.keywords), and an
// error that says what is wrong when the name is no keyword at all: a
// mistyped name ("SECTON_SHELL") finding nothing reads like a deck without
// sections.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/deck.hpp"
#include "platform/error.hpp"

namespace morvik {

// A keyword name as a deck writes it ("*PART") is the name without its star.
// Only one star goes: "**PART" names nothing.
std::string_view keyword_as_asked(std::string_view keyword);

// "; closest names: A, B, C" of the built-in library's keyword names
// closest to `keyword` (closest_names), for an error about a name that
// names no library entry; empty when none is close.
std::string closest_library_names_note(std::string_view keyword);

// The blocks whose name reads as `keyword` on the canonical base (as
// blocks_named), as (file, block) in the deck's order; with `file`, that
// file's blocks only. The name may be written as in a deck ("*PART"). When
// nothing matches and the name is no keyword of the deck, no entry of the
// built-in library, no schema registered on the deck and none of the
// keywords the system reads itself (*KEYWORD, *INCLUDE, ...): the NotFound
// error "'{keyword}' is not a keyword of the deck or of the built-in
// library", followed by "; closest names: A, B, C" when some library or deck
// names are close (closest_names).
Result<std::vector<std::pair<std::size_t, std::size_t>>> keyword_blocks(const DeckModel& deck, std::string_view keyword,
                                                                         std::optional<std::size_t> file = std::nullopt);

}  // namespace morvik
