// A parsed deck: the root keyword file and every file reached from it
// through *INCLUDE statements, in the include walk's order, with the
// *INCLUDE_TRANSFORM offsets each file's ids are shifted by, and the indices
// built from them on first use.
//
// The deck's file order (index 0 the root, then the walk's breadth-first
// order) is the order everything in the deck model and in validation runs
// in. A file reached twice with the same composed offsets appears once;
// reached with different offsets it appears once per set of offsets.
//
// Threads: once built, a DeckModel is read from any number of threads. The
// indices (offset_view, defined_ids, definitions, local_definitions and the
// line tables) are filled by their first user while concurrent users wait,
// then read without locks. Block edits (the files' BlockEdits) and
// registered schemas change only under the owner's exclusive access.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file/keyword_text.hpp"
#include "include/include.hpp"
#include "model/build_once.hpp"
#include "model/definitions.hpp"
#include "model/ids.hpp"
#include "model/resolved_cache.hpp"
#include "params/parameters.hpp"
#include "platform/error.hpp"
#include "platform/hashing.hpp"
#include "schema/schema.hpp"

namespace morvik {

// One include statement of the deck, with the index of the file holding it.
struct DeckInclude {
    IncludeRef statement;  // name as written, kind, own offsets, resolved path
    std::size_t file = 0;
};

// User schemas registered on a deck, by canonical base of their keyword.
using SchemaRegistry = HashMap<std::string, KeywordSchema>;

// Per file: its composed offsets when at least one of the eight is non-zero.
using OffsetView = std::vector<std::optional<TransformOffsets>>;

// Per kind, the set of defined global ids (additive form: local + offset),
// for every kind the deck defines at all, nodes and elements included. The
// sets are shared between the deck's views (defined_ids and
// defined_ids_but_elements hold the same node set).
struct DefinedIdSets {
    std::array<std::shared_ptr<const IdSet>, kEntityKindCount> sets;
    // Set when a file shrank on disk while the sets were read from it: they
    // are not the deck's, and whoever hands out an answer from them raises
    // this error instead.
    std::optional<Error> damage;

    const IdSet* of(EntityKind kind) const {
        return sets[static_cast<std::size_t>(kind)].get();
    }
    // The number of entities of `kind` the deck defines: its distinct ids,
    // except for Element, which counts every class's own (solids 1-816 and
    // shells 1-100 are 916 elements); 0 when there are none.
    std::size_t count(EntityKind kind) const;
    bool empty() const {
        for (const auto& s : sets)
            if (s) return false;
        return true;
    }
};

// Where a definition is: its file, its block, the record of the block, and
// the repetition within the record (LocalDefinition::row).
struct DefinitionPlace {
    std::size_t file = 0;
    std::uint64_t block = 0;
    std::uint64_t record = 0;
    std::uint64_t row = 0;
};

// The library-kind definitions by (kind, global id), global ids in the
// sign-keeping form. Of two definitions of one (kind, id) the first in the
// deck's file, block and record order is kept.
struct DefinitionIndex {
    std::array<HashMap<std::int64_t, DefinitionPlace>, kEntityKindCount> by_kind;
    // As DefinedIdSets::damage.
    std::optional<Error> damage;

    const DefinitionPlace* find(EntityKind kind, std::int64_t id) const {
        const auto& map = by_kind[static_cast<std::size_t>(kind)];
        auto it = map.find(id);
        return it == map.end() ? nullptr : &it->second;
    }
    // find(id), else find(|id|): a lookup ignores the sign.
    const DefinitionPlace* lookup(EntityKind kind, std::int64_t id) const {
        if (const DefinitionPlace* p = find(kind, id)) return p;
        return id < 0 ? find(kind, magnitude_of(id)) : nullptr;
    }
};

// What a workspace shares between the decks it opens: each file's local
// definitions, extracted once however many decks include the file. Asked
// for DefinitionScope::Library, ::Nodes and ::Elements separately.
class DeckShared {
public:
    virtual ~DeckShared() = default;
    virtual std::shared_ptr<const LocalDefinitions> local_definitions(const KeywordText& file,
                                                                      DefinitionScope scope) = 0;
};

class DeckModel {
public:
    // The deck from the nodes of a deck walk (include_deck_walk), in order.
    explicit DeckModel(std::vector<WalkNode> nodes, std::shared_ptr<DeckShared> shared = nullptr);
    DeckModel(const DeckModel&) = delete;
    DeckModel& operator=(const DeckModel&) = delete;

    // ---- the deck as opened (fixed for its life, except edits and schemas)
    std::vector<std::shared_ptr<KeywordText>> files;
    std::vector<DeckInclude> includes;           // file order, then statement order
    std::vector<TransformOffsets> file_offsets;  // composed, one per file
    SchemaRegistry schemas;                      // empty until register_schema
    std::shared_ptr<DeckShared> shared;          // set by a workspace

    std::size_t file_count() const { return files.size(); }
    const KeywordText& file(std::size_t index) const { return *files[index]; }

    // Whether the bytes read are still the files' (no file shrank on disk
    // while mapped; see platform/mapped_file.hpp): the I/O error naming the
    // first file that did, else nothing. Readers check the files they read
    // after reading and before handing anything out. The indices check every
    // file once, when they are built, and keep the outcome (their `damage`):
    // an answer taken from them alone needs no further check.
    Result<void> intact() const;
    Result<void> intact(std::size_t file) const;

    // ---- indices, built on first use
    const OffsetView& offset_view() const;
    // The file's offset_view entry: null when all its offsets are 0.
    const TransformOffsets* offsets_of(std::size_t file) const;
    // Each file's library-kind definitions with their places
    // (DefinitionScope::Library; one task per file on the worker pool, or
    // from the workspace's cache).
    const std::vector<std::shared_ptr<const LocalDefinitions>>& local_definitions() const;
    // Each file's node ids (DefinitionScope::Nodes), and element ids
    // (::Elements): read apart, so that a check that needs no element ids
    // never reads the element lines.
    const std::vector<std::shared_ptr<const LocalDefinitions>>& local_nodes() const;
    const std::vector<std::shared_ptr<const LocalDefinitions>>& local_elements() const;
    // All three, offsets applied: needs the mesh, so a first call on a large
    // deck costs a pass over its node and element lines.
    const DefinedIdSets& defined_ids() const;
    // The same without the elements: of(Element) and of each element class
    // are null. For callers that
    // test element ids through element_ids() alone, when they meet one.
    const DefinedIdSets& defined_ids_but_elements() const;
    // The element ids of every class together, offsets applied; null when
    // the deck defines none.
    const IdSet* element_ids() const;
    // The ids of one element class, or of every class for Element; null
    // when the deck defines none.
    const IdSet* element_ids(EntityKind kind) const;
    // Library kinds only: look-ups by id never read the mesh.
    const DefinitionIndex& definitions() const;

    // The parameters (*PARAMETER family) as the solver reads them: what a
    // field written &name reads, in every typed read of the deck.
    const DeckParameters& parameters() const;

    // Whether defined_ids / definitions are built (a caller about to build
    // them may first give up the interpreter lock).
    bool defined_ids_ready() const { return defined_ids_.ready(); }
    bool definitions_ready() const { return definitions_.ready(); }

    // Large blocks' resolved bodies, kept by resolved_body (model/resolved.hpp).
    const ResolvedCache& resolved_cache() const { return resolved_cache_; }

    // ---- line numbers of the files as read from disk (pending edits never
    // count), 1-based, from each file's line index (file/line_index.hpp):
    // a look-up costs a few kilobytes of counting wherever it falls. Callers
    // numbering many places of a file sort them and walk a LineCursor.
    // The line of block `block`'s keyword line.
    std::uint64_t block_line(std::size_t file, std::size_t block) const;
    // The line holding byte `offset` of the file.
    std::uint64_t line_at(std::size_t file, std::uint64_t offset) const;

private:
    BuildOnce<OffsetView> offset_view_;
    using PerFile = std::vector<std::shared_ptr<const LocalDefinitions>>;
    PerFile extract(DefinitionScope scope) const;

    BuildOnce<PerFile> local_;
    BuildOnce<PerFile> nodes_;
    BuildOnce<PerFile> elements_;
    // Per kind group: the library kinds (in library_sets_), nodes, elements.
    using KindSets = std::array<std::shared_ptr<const IdSet>, kEntityKindCount>;
    KindSets build_sets(const PerFile& local, DefinitionScope scope) const;
    BuildOnce<KindSets> library_sets_;
    BuildOnce<std::shared_ptr<const IdSet>> node_set_;
    BuildOnce<KindSets> element_classes_;
    const KindSets& element_class_sets() const;
    BuildOnce<std::shared_ptr<const IdSet>> element_set_;
    const std::shared_ptr<const IdSet>& element_set() const;
    BuildOnce<DefinedIdSets> defined_ids_;
    BuildOnce<DefinedIdSets> but_elements_;
    BuildOnce<DefinitionIndex> definitions_;
    BuildOnce<DeckParameters> parameters_;
    ResolvedCache resolved_cache_;
};

// The blocks whose name reads as `keyword` on the canonical base (case
// ignored, one trailing _TITLE then _ID removed), as (file, block) in the
// deck's order.
std::vector<std::pair<std::size_t, std::size_t>> blocks_named(const DeckModel& deck, std::string_view keyword);

// For a keyword the library does not read: where the deck holds blocks of
// that name, as "; the deck's N blocks of that name are not read: path:line,
// ..." (the first few), or "" when it holds none.
std::string unread_blocks_note(const DeckModel& deck, std::string_view keyword);

// Opens a deck: the include walk from `root` (included files that exist but
// cannot be read are left out, missing ones are recorded among the
// includes), then the model. Fails with "Cannot resolve root path {}: {}"
// (Io, with the system's errno) when the root cannot be resolved, with
// not_a_keyword_file when its bytes are no keyword text, and with the
// reading error (Io) when the root itself cannot be read. `opener` replaces how a file is opened and split (a
// workspace passes its cache: it may share a file's bytes and blocks between
// decks, but each deck needs a KeywordText of its own, since its block edits
// belong to that deck alone); `shared` is stored in the deck.
Result<std::shared_ptr<DeckModel>> open_deck(const std::string& root, const KeywordTextOpener& opener = {},
                                             std::shared_ptr<DeckShared> shared = nullptr);

}  // namespace morvik
