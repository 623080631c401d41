#include <string>

#include "parser/ascii.hpp"
#include "parser/cards.hpp"
#include "parser/fields.hpp"
#include "schema/card_reader.hpp"
#include "validate/references.hpp"

namespace morvik {

namespace {

struct SurfacePair {
    std::string_view id;
    std::string_view type;
};

constexpr SurfacePair kPairs[] = {
    {"SURFA", "SURFATYP"},
    {"SURFB", "SURFBTYP"},
    {"SID1", "TYPE1"},
    {"SID2", "TYPE2"},
};

std::optional<std::uint32_t> field_named(const StructCard& card, std::string_view name) {
    for (std::uint32_t f = 0; f < card.fields.size(); ++f)
        if (ascii_iequals(card.fields[f].name, name)) return f;
    return std::nullopt;
}

}  // namespace

std::vector<SurfaceField> surface_fields(const CardStructure& s, std::string_view base) {
    std::vector<SurfaceField> out;
    if (!base.starts_with("CONTACT_")) return out;
    for (std::uint32_t c = 0; c < s.cards.size(); ++c) {
        const StructCard& card = s.cards[c];
        for (const SurfacePair& pair : kPairs) {
            std::optional<std::uint32_t> id = field_named(card, pair.id);
            if (!id || card.fields[*id].reference.is_single() || card.fields[*id].reference.is_none()) continue;
            if (std::optional<std::uint32_t> type = field_named(card, pair.type)) out.push_back({c, *id, *type});
        }
    }
    return out;
}

RefTarget surface_target(const CardStructure& s, const SurfaceField& field, std::string_view line, CardFormat format) {
    const StructCard& card = s.cards[field.card];
    const StructField& type = card.fields[field.type_field];
    const columnar::CardPlan& plan = card.plans[static_cast<std::size_t>(format)];
    std::int64_t code = type.has_default ? type.default_int : 0;
    if (field.type_field < plan.size()) {
        if (std::optional<std::string_view> bytes = columnar::slot_bytes(line, plan[field.type_field])) {
            const std::string_view t = trim_field(*bytes);
            if (!t.empty()) {
                std::optional<std::int64_t> v = parse_int_field(t);
                if (!v) {
                    if (std::optional<double> x = parse_float_field(t)) v = float_to_int(*x);
                }
                if (!v) return {};  // a code that cannot be read names nothing
                code = *v;
            }
        }
    }
    switch (code) {
        case 0: return RefTarget::one(EntityKind::SegmentSet);
        case 1: return RefTarget::one(EntityKind::ShellSet);
        case 2:
        case 6: return RefTarget::one(EntityKind::PartSet);
        case 3: return RefTarget::one(EntityKind::Part);
        case 4: return RefTarget::one(EntityKind::NodeSet);
        default: return {};  // 5: every part; others: nothing to check
    }
}

}  // namespace morvik
