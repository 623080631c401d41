// What the reference checks share: the kinds a target names.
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

}  // namespace morvik
