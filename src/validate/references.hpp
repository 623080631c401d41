// What the reference checks share: the kinds a target names and what a
// contact surface field refers to.
// Whether a value resolves is the deck model's reference_resolves.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "keywords/entity_kinds.hpp"
#include "model/deck.hpp"
#include "model/references.hpp"
#include "schema/structure.hpp"
#include "schema/structure_read.hpp"

namespace morvik {

// The kinds of a single-kind target without the library's list table.
inline RefKinds kinds_of(RefTarget target) {
    if (target.is_single()) {
        RefKinds out;
        out.kinds[0] = static_cast<EntityKind>(std::countr_zero(target.kinds));
        out.count = 1;
        return out;
    }
    return ref_kinds(target);
}

// Contact surfaces. A contact names each of its two surfaces by an id and a
// type code beside it (SURFA with SURFATYP, SURFB with SURFBTYP; SID1 with
// TYPE1 and SID2 with TYPE2 in *CONTACT_EXCLUDE_INTERACTION), and the code
// says what the id is, as the solver reads it: 0 a segment set, 1 a shell
// element set, 2 a part set, 3 a part, 4 a node set, 5 every part (the id
// is not read), 6 a part set of parts left out. Any other code (7, a branch
// of *SET_PART_TREE, or a code the solver does not know) names nothing we
// can check.
struct SurfaceField {
    std::uint32_t card = 0;
    std::uint32_t field = 0;       // the id field
    std::uint32_t type_field = 0;  // its type code, on the same card
};

// The surface fields of a structure (empty unless the keyword is a
// CONTACT_ one whose list-target fields have their type codes beside them).
std::vector<SurfaceField> surface_fields(const CardStructure& s, std::string_view base);

// What a surface field's value refers to on a given line: one kind, or
// none when the code names no entity.
RefTarget surface_target(const CardStructure& s, const SurfaceField& field, std::string_view line, CardFormat format);

// The reference target of one site: the contact surface rule for surface
// fields, the library's mark otherwise.
inline RefTarget site_target(const CardStructure& s, const std::vector<SurfaceField>& surfaces, const ReferenceSite& site,
                           std::string_view body, CardFormat format) {
    for (const SurfaceField& sf : surfaces)
        if (sf.card == site.card && sf.field == site.field)
            return surface_target(s, sf, body.substr(site.line_start, site.line_end - site.line_start), format);
    return site.target;
}

}  // namespace morvik
