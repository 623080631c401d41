// Entities and the references between them.
//
// An entity is one definition of a library kind: a record of a block (a
// *PART block may hold several parts; each is its own entity and reads its
// own lines). Fields marked in the built-in library as references name
// another definition's id in the referring file's numbering: the global id
// they denote takes the *INCLUDE_TRANSFORM offset of the file holding the
// field, for the kind referred to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "model/deck.hpp"
#include "model/fields.hpp"
#include "schema/structure_read.hpp"

namespace morvik {

// One definition: its kind and global id (as the caller asked for it), and
// where it is.
struct EntityRef {
    EntityKind kind = EntityKind::Part;
    std::int64_t id = 0;
    std::size_t file = 0;
    std::uint64_t block = 0;
    std::uint64_t record = 0;
    std::uint64_t row = 0;  // DefinitionPlace::row
};

// The definition of (kind, id), else of (kind, |id|); the result keeps `id`
// as passed (so part(-5) finding part 5 reports -5). Builds definitions().
std::optional<EntityRef> lookup_entity(const DeckModel& deck, EntityKind kind, std::int64_t id);

// A field of the entity's own record by name, read through the built-in
// library only (registered schemas are not consulted): see
// entity_field_value. None when the field does not exist there.
std::optional<FieldValue> read_entity_field(const DeckModel& deck, const EntityRef& entity, std::string_view name);

// The global id a reference value denotes for `kind`, in a file whose
// offset_view entry is `offsets` (null: no offsets): the sign-keeping form.
std::int64_t global_reference_id(std::int64_t value, EntityKind kind, const TransformOffsets* offsets);

// The entity the reference in field `name` points at: the field must carry
// a reference mark and hold a number; a list of kinds is tried in its order.
std::optional<EntityRef> follow_reference(const DeckModel& deck, const EntityRef& entity, std::string_view name);

// The entity of kind `target` referred to by the first field, in reading
// order, that refers to that kind and holds a number (Entity.material,
// section, eos, hourglass). A value of 0 ends the search with nothing.
std::optional<EntityRef> follow_first(const DeckModel& deck, const EntityRef& entity, EntityKind target);

// Whether a non-zero reference value found in a file resolves: some kind of
// the target that the deck defines at all holds the value's global id (or
// its magnitude). A target the deck defines nothing of, an empty deck and a
// field without target always resolve. One hash or bit test per kind.
bool reference_resolves(const DefinedIdSets& ids, RefTarget target, std::int64_t value,
                        const TransformOffsets* offsets);

// The same over the deck's own sets, the element ids read (element_ids) only
// when a target names elements and no kind before them in it holds the
// value: most references name nodes, parts, materials and curves, and a
// large mesh is mostly element lines.
bool reference_resolves(const DeckModel& deck, RefTarget target, std::int64_t value, const TransformOffsets* offsets);

// One reference value found in a file.
struct FileReference {
    std::size_t block = 0;
    KeywordEntry entry{nullptr};              // the block's library entry
    const CardStructure* structure = nullptr;  // structure_of(entry)
    ReferenceSite site;                       // site.card/field name the field in structure->cards
    std::uint64_t line_start = 0;             // the data line holding the value, offsets in the file
    std::uint64_t line_end = 0;
};

struct ReferenceScan {
    bool elements = false;  // blocks that define elements too (connectivity: most lines of a mesh)
};

// Calls fn for every non-zero value of a reference field in file `file`,
// read through the card structure from every record, card, table row and
// series value, blocks in order. Blocks whose keyword has a schema
// registered on the deck are skipped (user schemas mark no references), as
// are blocks the library does not read. Reads only; safe on the pool.
void for_each_file_reference(const DeckModel& deck, std::size_t file, const ReferenceScan& scan,
                             const std::function<void(const FileReference&)>& fn);

}  // namespace morvik
