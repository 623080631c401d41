// Display names of the entity kinds and the text of a reference target.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "schema/schema.hpp"

namespace morvik {

// "Node", "Element", "Part", ... in EntityKind order.
std::string_view entity_kind_name(EntityKind kind);

// The kind whose display name is exactly `name`, or nothing.
std::optional<EntityKind> entity_kind_from_name(std::string_view name);

// The kinds of a reference target in the order they are tried: the list
// order the library gives for its multi-kind targets (SegmentSet, NodeSet,
// PartSet for contact surfaces), EntityKind order for any other set.
struct RefKinds {
    std::array<EntityKind, kEntityKindCount> kinds{};
    std::size_t count = 0;

    const EntityKind* begin() const { return kinds.data(); }
    const EntityKind* end() const { return kinds.data() + count; }
    std::size_t size() const { return count; }
};
RefKinds ref_kinds(RefTarget target);

// "Node" for one kind, "[SegmentSet, NodeSet, PartSet]" for a list, "" for none.
std::string ref_target_text(RefTarget target);

}  // namespace morvik
