// Which keywords define which entities, and the definitions of one file.
//
// A block defines entities when its keyword is one of the defining keywords
// below and the built-in library reads its name (option suffixes such as
// _TITLE, and the bare names the solver reads as library entries, such as
// *HOURGLASS and *SET_PART). Every record of such a block is one
// definition, read through the keyword's card structure: a *PART block of
// three heading-and-card pairs defines three parts, a *NODE block one node
// per record. The id is the first field of the keyword's id card.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file/keyword_text.hpp"
#include "keywords/library.hpp"
#include "model/ids.hpp"
#include "schema/schema.hpp"
#include "schema/structure.hpp"
#include "schema/structure_read.hpp"

namespace morvik {

// What a keyword defines: the kind, and the library card whose first field
// holds the id (the card after the heading for the *PART family, else the
// first).
struct DefiningRule {
    EntityKind kind = EntityKind::Node;
    std::uint32_t id_card = 0;

    // Nodes and elements: counted and tested for membership, never looked up.
    bool mesh() const { return kind == EntityKind::Node || is_element_kind(kind); }
};

// The element class an ELEMENT_ keyword of canonical base `base` defines:
// SOLID, SHELL, TSHELL, BEAM, DISCRETE and SPH keywords their class, every
// other (MASS, INERTIA, SEATBELT, PLOTEL, DISCRETE_SPHERE, ...) OtherElement.
EntityKind element_class_of(std::string_view base);
// The word after ELEMENT_ that names the keyword's own numbering
// (MASS, SEATBELT, DISCRETE_SPHERE, ...): elements of OtherElement are
// numbered per family.
std::string_view element_family(std::string_view base);

// The rule for a block whose name has canonical base `base` (upper case,
// _TITLE and _ID removed) and is read as library entry `entry`; none when
// the keyword defines nothing. In order:
//   * keywords that modify or combine definitions made elsewhere define
//     nothing: names starting MAT_ADD or MAT_CHANGE, names holding _ADD_
//     (except SET_..._ADD_ADVANCED, which builds a new set), MAT_NONLOCAL,
//     MAT_084 / MAT_WINFRITH_CONCRETE_REINFORCEMENT (their first field is an
//     element or part, not a material id), DEFINE_CURVE_FEEDBACK and
//     DEFINE_CURVE_TRIM... (they act on or describe other curves);
//   * ICFD_PART and ICFD_PART_VOL define flow parts (IcfdPart, numbered
//     apart from *PART); MAT_Tnn thermal materials;
//     PART_... keywords that carry the part's heading and card (_INERTIA,
//     _CONTACT, _PRINT, _AVERAGED, _ATTACHMENT_NODES, _REPOSITION,
//     _COMPOSITE and their combinations) define their part, the others
//     (_MOVE, _DUPLICATE, _MODES, _SENSOR, _ANNEAL, ...) do not;
//   * ICFD_SECTION and ICFD_MAT define flow sections and materials;
//     ELEMENT_* keywords define elements of their class (element_class_of);
//   * then the first match of: NODE (Node), PART (Part),
//     MAT_THERMAL* (ThermalMaterial), MAT_* (Material), SECTION_* (Section),
//     EOS_* (Eos), HOURGLASS (Hourglass), DEFINE_CURVE*, DEFINE_TABLE*,
//     DEFINE_FUNCTION* (Curve), DEFINE_COORDINATE* (Coord), DEFINE_VECTOR*
//     (Vector), DEFINE_BOX* (Box), DEFINE_TRANSFORM* (Transform), SET_NODE*,
//     SET_PART*, SET_SEGMENT*, SET_SHELL*, SET_SOLID*, SET_BEAM*,
//     SET_DISCRETE* (the set kinds), SENSOR_DEFINE* (Sensor), and
//     COMPONENT_GEBOD_MALE / _FEMALE / _CHILD, COMPONENT_HYBRIDIII (Define).
// A rule whose id card the entry lacks, or whose id card has no field, is
// none. The ELEMENT_ entries whose first field is not an element id define
// nothing: masses on parts and part sets (ELEMENT_MASS_PART, _SET), the
// seatbelt devices (ACCELEROMETER, PRETENSIONER, RETRACTOR, SENSOR,
// SLIPRING), ELEMENT_BEAM_PULLEY and _SOURCE, the NURBS and Bezier patches,
// ELEMENT_DIRECT_MATRIX_INPUT (superelements), ELEMENT_INTERPOLATION_SHELL
// and _SOLID (they name elements defined elsewhere), ELEMENT_BLANKING,
// _LANCING, _TRIM and ELEMENT_SHELL_SOURCE_SINK.
std::optional<DefiningRule> defining_rule(std::string_view base, KeywordEntry entry);

// Whether blocks of this keyword define element ids: element connectivity,
// which the reference checks leave out unless asked.
bool defines_elements(std::string_view base, KeywordEntry entry);

// The rule for a keyword name as written (without '*'): its canonical base
// and library entry, then defining_rule. None for names the library does
// not read.
struct NameDefinition {
    KeywordEntry entry;
    BlockForm form;
    DefiningRule rule;
};
std::optional<NameDefinition> name_definition(std::string_view name);

// An id read from a field's bytes: an integer, else a float truncated toward
// zero (saturating, NaN is 0). Blank, unreadable and 0 give none: id 0 is
// never a definition.
std::optional<std::int64_t> read_defined_id(std::string_view field_bytes);

// One definition of a library kind in a file: its id as written (no offset
// applied), the block, the record within the block, and the repetition
// within the record of the set holding the id card (a *PART_PART block
// defines one part per PID card under its one heading; 0 elsewhere).
struct LocalDefinition {
    EntityKind kind = EntityKind::Part;
    std::int64_t id = 0;
    std::uint64_t block = 0;
    std::uint64_t record = 0;
    std::uint64_t row = 0;
};

// A block of node or element lines: its ids are ids[kind] from ordinal
// `first` (the ids of that kind the file holds before it) up to the next
// block of the kind. Where a mesh id is defined, found without keeping a
// place per id.
struct MeshBlock {
    EntityKind kind = EntityKind::Node;
    std::uint64_t block = 0;
    std::uint64_t first = 0;
    std::string family;  // OtherElement: the keyword's own numbering (element_family)
};

// What one file defines, before any *INCLUDE_TRANSFORM offset: the unit a
// workspace extracts once per shared file, whatever offsets the decks that
// include it apply.
struct LocalDefinitions {
    // Per kind, every id in block order, then record order.
    std::array<IdRuns, kEntityKindCount> ids;
    // The library-kind definitions with their places, in the same order.
    std::vector<LocalDefinition> definitions;
    // The mesh blocks that define ids, in block order.
    std::vector<MeshBlock> mesh_blocks;
    // Some id field holds a parameter reference (&name) that was not
    // resolved, or a block read card by card holds one (a condition or a
    // count over a field written &name places the cards): the ids or their
    // places depend on the deck that reads the file.
    bool references = false;
};

// Which definitions to extract: the library kinds (parts, materials, ...,
// with their places), the mesh (node and element ids, most of a large
// deck's lines), or both; or one of the mesh kinds alone (a reference check
// that names nodes but no elements reads only the node lines). Look-ups by
// id need only the library.
enum class DefinitionScope : std::uint8_t { Library, Mesh, All, Nodes, Elements };

// Whether definitions of `kind` belong to `scope`.
bool in_scope(DefinitionScope scope, EntityKind kind);

// How a deck reads the values written &name in one file.
struct IdResolver {
    // The text an id field's bytes in block `block` read as (a parameter's
    // value), or none.
    std::function<std::optional<std::string>(std::uint64_t block, std::string_view bytes)> field;
    // The text of block `block` (read by structure `s` as `written`) with
    // its references resolved, or none (it reads as written): the cards of
    // a block read card by card are placed by it, as the deck's tables and
    // field reads place them. Asked only of blocks holding a '&'.
    std::function<std::optional<std::string>(std::uint64_t block, const CardStructure& s, const StructuredBlock& written)>
        body;
};

LocalDefinitions local_definitions(const KeywordText& text, DefinitionScope scope = DefinitionScope::All,
                                   const IdResolver* resolve = nullptr);

// For a mesh block: the file offset of the line holding the block's k-th id
// (ids counted as local_definitions reads them, written values only), for
// each k of `ordinals` (ascending); UINT64_MAX where there is none.
std::vector<std::uint64_t> mesh_id_lines(const KeywordText& text, std::size_t block,
                                         std::span<const std::uint64_t> ordinals);

}  // namespace morvik
