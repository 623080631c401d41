// What the reference checks share: the kinds a target names, what a contact
// surface field refers to, and line numbers counted forward through a file.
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

// 1-based line numbers of byte offsets in one file, counted forward from
// the last point asked for: the reference scan asks in line order, so a
// file's line feeds are counted once however many findings it has.
class LineCursor {
public:
    LineCursor(std::string_view bytes, std::uint64_t offset, std::uint64_t line)
        : bytes_(bytes), start_(offset), start_line_(line), at_(offset), line_(line) {}

    // Restarts at a known point (a block's keyword line and its number).
    void reset(std::uint64_t offset, std::uint64_t line) {
        start_ = at_ = offset;
        start_line_ = line_ = line;
    }

    std::uint64_t line_of(std::uint64_t offset) {
        if (offset < at_) {
            at_ = start_;
            line_ = start_line_;
            if (offset < at_) return start_line_;
        }
        line_ += count_line_feeds(bytes_.substr(at_, offset - at_));
        at_ = offset;
        return line_;
    }

private:
    std::string_view bytes_;
    std::uint64_t start_, start_line_, at_, line_;
};

}  // namespace morvik
