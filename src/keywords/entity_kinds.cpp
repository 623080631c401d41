#include "keywords/entity_kinds.hpp"

#include "keywords/tables.hpp"

namespace morvik {
namespace {

constexpr std::array<std::string_view, kEntityKindCount> kNames = {
    "Node",     "Element",    "Part",     "Material", "ThermalMaterial", "Section",
    "Eos",      "Hourglass",  "Curve",    "Box",      "Coord",           "Vector",
    "NodeSet",  "PartSet",    "SegmentSet", "ShellSet", "SolidSet",      "BeamSet",
    "DiscreteSet", "Sensor",  "Transform", "Define", "IcfdPart", "IcfdSection", "IcfdMaterial",
    "SolidElement", "ShellElement", "ThickShellElement", "BeamElement", "DiscreteElement", "SphElement", "OtherElement",
};

static_assert(static_cast<int>(EntityKind::OtherElement) + 1 == kEntityKindCount);

}  // namespace

std::string_view entity_kind_name(EntityKind kind) {
    auto i = static_cast<std::size_t>(kind);
    return i < kNames.size() ? kNames[i] : std::string_view{};
}

std::optional<EntityKind> entity_kind_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) return static_cast<EntityKind>(i);
    }
    return std::nullopt;
}

RefKinds ref_kinds(RefTarget target) {
    RefKinds out;
    if (target.is_none()) return out;
    if (!target.is_single()) {
        // A list the library holds keeps the library's order; the library
        // never holds two lists of the same kinds (the generator checks).
        const auto& t = keywords::kLibraryTables;
        for (std::uint32_t r = 0; r < t.ref_count; ++r) {
            if (t.refs[r].kinds != target.kinds || t.refs[r].order == 0) continue;
            for (std::uint32_t order = t.refs[r].order; order != 0; order >>= 5) {
                out.kinds[out.count++] = static_cast<EntityKind>((order & 31u) - 1);
            }
            return out;
        }
    }
    for (int k = 0; k < kEntityKindCount; ++k) {
        if (target.accepts(static_cast<EntityKind>(k))) out.kinds[out.count++] = static_cast<EntityKind>(k);
    }
    return out;
}

std::string ref_target_text(RefTarget target) {
    RefKinds kinds = ref_kinds(target);
    if (kinds.size() == 0) return {};
    if (kinds.size() == 1) return std::string(entity_kind_name(kinds.kinds[0]));
    std::string text = "[";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (i) text += ", ";
        text += entity_kind_name(kinds.kinds[i]);
    }
    text += "]";
    return text;
}

}  // namespace morvik
