// What a file's element connectivity refers to, gathered once so that a
// deck can tell from a set of distinct ids, without reading the element
// lines again, that none of them can give a finding.
//
// A mesh file of a million shells names a few hundred thousand nodes and a
// handful of parts; a variant study validates that file once per variant.
// The summary holds, per reference target, the distinct values written in
// the file's element blocks, read by exactly the reading the connectivity
// scan of references.cpp uses for those blocks (the fixed-group line scan,
// or the card-structure walk for every card of every record). A block is
// covered only where that reading cannot depend on the deck:
//   - a field whose kind a code on its line chooses (type_coded structures)
//     or that names a list of kinds is tested per deck in ways a set of ids
//     per kind does not capture; such blocks are left to the scan;
//   - a block holding '&' reads as the deck's parameters make it;
//   - a block holding an encrypted section is read whole by the scan.
// Blocks not covered are scanned as usual whatever the summary says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "file/keyword_text.hpp"
#include "model/deck.hpp"
#include "schema/schema.hpp"

namespace morvik {

struct ElementRefSummary {
    // One reference target (always a single kind) and the distinct non-zero
    // values written for it, ascending.
    struct Group {
        RefTarget target;
        std::vector<std::int64_t> values;
    };
    std::vector<Group> groups;
    // The element blocks whose every reference is in `groups`, ascending.
    std::vector<std::size_t> covered;
    // The encrypted sections of the file's fixed-group blocks (nodes and
    // elements of every kind): (block, offset of the section's first line in
    // the block body), ascending. A check that reads the mesh says where it
    // could not read; searching a mesh's lines for them costs as much as
    // reading it, so it is done once here too.
    std::vector<std::pair<std::size_t, std::size_t>> encrypted;

    bool covers(std::size_t block) const;
    std::vector<std::size_t> encrypted_in(std::size_t block) const;
};

// The summary of one file. Large fixed-group blocks are read in pieces of
// about `piece_bytes` on the pool, as the scan reads them.
ElementRefSummary summarise_element_refs(const KeywordText& text, std::size_t piece_bytes = std::size_t{1} << 20);

// Whether every value of the summary resolves in `deck` for file `file`
// (its offsets applied): the covered blocks then give no finding and the
// connectivity scan may pass over them.
bool element_refs_resolve(const DeckModel& deck, std::size_t file, const ElementRefSummary& summary);

// Where summaries come from when a deck shares them (a workspace keeps one
// per file, built by summarise_element_refs the first time a deck asks). A
// deck whose `shared` does not offer them is scanned in full.
class ElementRefSource {
public:
    virtual ~ElementRefSource() = default;
    // The summary of the deck's file `text`, or null when the source cannot
    // vouch for those bytes (the file was read again since, say).
    virtual std::shared_ptr<const ElementRefSummary> element_refs(const KeywordText& text) = 0;
};

}  // namespace morvik
