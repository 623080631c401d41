// What the content checks could not read, said rather than passed over:
// blocks of keywords the library does not know (their references are never
// checked) and encrypted sections (ciphertext, no cards).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "model/deck.hpp"
#include "validate/finding.hpp"
#include "validate/rule.hpp"

namespace morvik {

// One Info finding per keyword name that no library entry reads (nor the
// system itself: read_outside_library), at its first block in the deck's
// order, "*X is not in the keyword library: its references are not checked";
// and one per encrypted section, at its first line. Blocks of a schema
// registered on the deck are read, by it. Mesh blocks (records of a fixed
// group of lines: nodes, elements) are searched for encrypted sections only
// with `mesh`, as the checks that read them do: a search through a mesh of
// millions of lines costs more than the checks that do not read it. A deck
// whose files' summaries are shared (element_refs.hpp) takes the mesh
// blocks' sections from them instead of searching again.
std::vector<Finding> unread_block_findings(const DeckModel& deck, const RuleCheck& check, bool mesh);

// Offsets (within `body`) of the lines that begin encrypted sections.
std::vector<std::size_t> encrypted_sections(std::string_view body);

}  // namespace morvik
