#include "validate/fixed_scan.hpp"

#include "platform/pool.hpp"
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

std::vector<FixedPiece> cut_fixed_pieces(std::string_view body, std::size_t size, std::size_t group) {
    std::vector<FixedPiece> out;
    size = std::max<std::size_t>(size, 1);
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.size();
        if (body.size() - start > size) {
            // The first line ending at or after start + size that is a card line.
            const std::size_t cut = start + size;
            std::size_t line_start = body.rfind('\n', cut - 1);
            line_start = line_start == std::string_view::npos || line_start < start ? start : line_start + 1;
            for (std::size_t lf = body.find('\n', cut); lf != std::string_view::npos; lf = body.find('\n', line_start)) {
                std::size_t e = lf;
                while (e > line_start && body[e - 1] == '\r') --e;
                if (is_card_line(body.substr(line_start, e - line_start))) {
                    end = lf + 1;
                    break;
                }
                line_start = lf + 1;
            }
        }
        out.push_back(FixedPiece{body.substr(start, end - start), 0});
        start = end;
    }
    if (group > 1) {
        std::vector<std::size_t> counts(out.size());
        pool::for_each_index(out.size(), [&](std::size_t i) {
            std::size_t n = 0;
            for_each_data_line(out[i].text, [&](std::string_view) { ++n; });
            counts[i] = n;
        });
        std::size_t before = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i].first = before % group;
            before += counts[i];
        }
    }
    return out;
}

}  // namespace morvik
