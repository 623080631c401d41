#include "validate/fixed_scan.hpp"

#include "schema/structure_walk.hpp"

namespace morvik {

std::optional<FixedLayout> fixed_reference_layout(const CardStructure& s, const StructuredBlock& block) {
    if (!s.fixed_group || block.form.title_line) return std::nullopt;
    const auto format = static_cast<std::size_t>(block.format);
    bool two_line = false;
    if (s.solid_head != 0) {
        for_each_data_line(block.body, [&](std::string_view line) {
            two_line = solid_ids_only(s, line, block.format);
            return false;
        });
    }
    FixedLayout layout;
    // A card line read as `plan_card`, holding fields [from, to) of `card`
    // in its slots from 0 (the two solid lines read card 0's fields).
    auto add_line = [&](std::uint32_t plan_card, std::uint32_t card, std::uint32_t from, std::uint32_t to) {
        std::vector<FixedSlot> slots;
        const columnar::CardPlan& plan = s.cards[plan_card].plans[format];
        for (std::uint32_t f = from; f < to; ++f) {
            const RefTarget target = s.cards[card].fields[f].reference;
            if (target.is_none() || f - from >= plan.size()) continue;
            slots.push_back(FixedSlot{&plan[f - from], card, f, target, layout.slot_count++});
        }
        layout.lines.push_back(std::move(slots));
    };
    for (std::uint32_t k = 0; k < s.top_count; ++k) {
        const std::uint32_t c = s.items[k].card;
        const auto n = static_cast<std::uint32_t>(s.cards[c].fields.size());
        if (c == 0 && two_line) {
            add_line(s.solid_head, 0, 0, std::min<std::uint32_t>(2, n));
            add_line(s.solid_nodes, 0, std::min<std::uint32_t>(2, n), n);
        } else {
            add_line(c, c, 0, n);
        }
    }
    return layout;
}

}  // namespace morvik
