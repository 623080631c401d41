// The layout a structure derives from its items: which group each card's
// values belong to, the columns of its table and their order, how each card
// is cut in either card format, and the value slots of its expressions.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "parser/ascii.hpp"
#include "schema/structure.hpp"

namespace morvik {

namespace {

using columnar::CardPlan;
using columnar::CardPlanner;
using columnar::FieldPlan;
using columnar::slot_bytes;

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

struct Layout {
    CardStructure& s;
    std::vector<std::uint32_t> last_card;  // per group: the highest library card it reads

    void assign_groups(std::uint32_t first, std::uint32_t count, std::uint32_t group) {
        for (std::uint32_t k = first; k < first + count; ++k) {
            StructItem& it = s.items[k];
            std::uint32_t own = group;
            if (it.kind == ItemKind::Table || it.kind == ItemKind::Series || it.kind == ItemKind::Set) {
                own = static_cast<std::uint32_t>(s.groups.size());
                StructGroup g;
                g.parent = static_cast<std::int32_t>(group);
                s.groups.push_back(g);
                s.groups[group].children.push_back(own);
                it.group = own;
            }
            if (it.kind == ItemKind::Set) {
                assign_groups(it.first_child, it.child_count, own);
                continue;
            }
            StructCard& card = s.cards[it.card];
            card.kind = it.kind;
            card.group = own;
        }
    }

    // Highest library card read by a group or any group below it.
    std::uint32_t highest_card(std::uint32_t group) {
        std::uint32_t best = last_card[group];
        for (std::uint32_t child : s.groups[group].children) {
            const std::uint32_t c = highest_card(child);
            if (c != kNone && (best == kNone || c > best)) best = c;
        }
        return best;
    }

    std::uint32_t depth(std::uint32_t group) const {
        std::uint32_t d = 0;
        for (std::int32_t g = s.groups[group].parent; g >= 0; g = s.groups[static_cast<std::size_t>(g)].parent) ++d;
        return d;
    }

    // First value column of a group or of the groups below it.
    std::uint32_t first_column(std::uint32_t group) const {
        std::uint32_t best = kNone;
        for (std::uint32_t c : s.groups[group].columns) best = std::min(best, c);
        for (std::uint32_t child : s.groups[group].children) best = std::min(best, first_column(child));
        return best;
    }

    // Columns of a card's fields: one per key, shared with the earlier
    // cards of that key (which sit in the same group), and a hidden one for
    // each placeholder, whose slot is read but handed to no one.
    void add_value_columns(std::uint32_t card_index) {
        StructCard& card = s.cards[card_index];
        if (card.fields.empty()) return;
        if (card.kind == ItemKind::Series) {
            // One column for the whole run of values, named by the first field.
            const auto c = static_cast<std::uint32_t>(s.columns.size());
            const StructField& first = card.fields[0];
            s.columns.push_back(StructColumn{first.key.empty() ? first.name : first.key, first.kind, card.group, false, false,
                                             card_index, 0, 0});
            s.columns.back().hidden = first.key.empty();
            s.groups[card.group].columns.push_back(c);
            for (StructField& f : card.fields) f.column = c;
            return;
        }
        for (std::uint32_t f = 0; f < card.fields.size(); ++f) {
            StructField& field = card.fields[f];
            if (!field.key.empty()) {
                auto it = key_column.find(field.key);
                if (it != key_column.end()) {
                    field.column = it->second;
                    continue;
                }
            }
            const auto c = static_cast<std::uint32_t>(s.columns.size());
            s.columns.push_back(StructColumn{field.key.empty() ? field.name : field.key, field.kind, card.group, false,
                                             field.key.empty(), card_index, f, 0});
            s.groups[card.group].columns.push_back(c);
            if (!field.key.empty()) key_column.emplace(field.key, c);
            field.column = c;
        }
    }
    std::unordered_map<std::string, std::uint32_t> key_column;
};

CardPlan plan_for(const StructCard& card, std::size_t first, std::size_t end, CardFormat format) {
    CardPlan plan;
    CardPlanner planner(format);
    for (std::size_t f = first; f < end; ++f) {
        const StructField& field = card.fields[f];
        FieldPlan& p = planner.add(plan, field.column, field.kind, field.width, 1);
        if (field.has_default) {
            p.default_int = field.default_int;
            p.default_float = field.default_float;
            p.default_text = &field.default_text;
        }
    }
    columnar::mark_text_card(plan);
    return plan;
}

// Slots read by a piece of code.
void slots_read(const std::vector<std::uint32_t>& code, std::vector<bool>& out) {
    for (std::uint32_t word : code) {
        if (static_cast<ExprOp>(word & 0xFFu) == ExprOp::Name && (word >> 8) < out.size()) out[word >> 8] = true;
    }
}

}  // namespace

void finish_structure(CardStructure& s) {
    s.columns.clear();
    s.groups.assign(1, StructGroup{});
    for (StructCard& c : s.cards) {
        c.kind = ItemKind::Card;
        c.group = 0;
    }
    Layout layout{s, {}};
    layout.assign_groups(0, s.top_count, 0);

    // The two-line form of a solid element reads its first card as two
    // lines: the ids, then the nodes from column 1.
    s.solid_head = s.solid_nodes = 0;
    if (s.two_line_solid && s.library_cards > 0 && s.cards[0].fields.size() > 2) {
        s.solid_head = static_cast<std::uint32_t>(s.cards.size());
        s.solid_nodes = s.solid_head + 1;
        s.cards.push_back(StructCard{});
        s.cards.push_back(StructCard{});
    }

    // Value slots: every field named like a slot feeds it. A name starts out
    // as the default of the first field of that name (in reading order) that
    // has one, else null.
    s.slot_init.assign(s.slot_names.size(), ExprValue{});
    std::vector<bool> initialised(s.slot_names.size(), false);
    auto visit_card = [&](std::uint32_t c) {
        StructCard& card = s.cards[c];
        card.has_slots = false;
        for (StructField& f : card.fields) {
            f.slot = -1;
            for (std::size_t k = 0; k < s.slot_names.size(); ++k) {
                if (!ascii_iequals(f.name, s.slot_names[k])) continue;
                f.slot = static_cast<std::int32_t>(k);
                card.has_slots = true;
                if (!initialised[k] && f.has_default) {
                    initialised[k] = true;
                    switch (f.kind) {
                        case FieldKind::Int: s.slot_init[k] = ExprValue::of_int(f.default_int); break;
                        case FieldKind::Float: s.slot_init[k] = ExprValue::of_float(f.default_float); break;
                        case FieldKind::Str: s.slot_init[k] = ExprValue::of_text(f.default_text); break;
                    }
                }
                break;
            }
        }
    };
    for (const StructOption& o : s.options)
        if (!o.post)
            for (std::uint32_t c : o.cards) visit_card(c);
    auto visit_items = [&](auto& self, std::uint32_t first, std::uint32_t count) -> void {
        for (std::uint32_t k = first; k < first + count; ++k) {
            const StructItem& it = s.items[k];
            if (it.kind == ItemKind::Set) self(self, it.first_child, it.child_count);
            else visit_card(it.card);
        }
    };
    visit_items(visit_items, 0, s.top_count);
    for (const StructOption& o : s.options)
        if (o.post)
            for (std::uint32_t c : o.cards) visit_card(c);

    // An item whose condition reads its own card's fields is tried on the
    // line first: the line is its card only if the condition then holds.
    for (StructItem& it : s.items) {
        it.self_conditional = false;
        if (it.when < 0 || it.kind == ItemKind::Set || static_cast<std::size_t>(it.when) >= s.code.size()) continue;
        std::vector<bool> read(s.slot_names.size(), false);
        slots_read(s.code[static_cast<std::size_t>(it.when)], read);
        for (const StructField& f : s.cards[it.card].fields)
            if (f.slot >= 0 && read[static_cast<std::size_t>(f.slot)]) it.self_conditional = true;
    }

    // Keys need the groups, the slots and the self-conditional items; the
    // columns follow the keys.
    assign_keys(s);

    // Columns: the options read before the items, the entry's cards in
    // card order (each group's offsets after the last card it reads), then
    // the options read after the items.
    for (const StructOption& o : s.options)
        if (!o.post)
            for (std::uint32_t c : o.cards) layout.add_value_columns(c);
    layout.last_card.assign(s.groups.size(), kNone);
    for (std::uint32_t c = 0; c < s.library_cards; ++c) {
        const std::uint32_t g = s.cards[c].group;
        if (layout.last_card[g] == kNone || c > layout.last_card[g]) layout.last_card[g] = c;
    }
    std::vector<std::uint32_t> group_end(s.groups.size(), kNone);
    for (std::uint32_t g = 1; g < s.groups.size(); ++g) group_end[g] = layout.highest_card(g);
    for (std::uint32_t c = 0; c < s.library_cards; ++c) {
        layout.add_value_columns(c);
        std::vector<std::uint32_t> ending;
        for (std::uint32_t g = 1; g < s.groups.size(); ++g)
            if (group_end[g] == c) ending.push_back(g);
        std::stable_sort(ending.begin(), ending.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return layout.depth(a) > layout.depth(b); });
        for (std::uint32_t g : ending) {
            const std::uint32_t first = layout.first_column(g);
            std::string key = (first == kNone ? std::string("group") : s.columns[first].key) + ".offsets";
            s.groups[g].offsets_column = static_cast<std::uint32_t>(s.columns.size());
            s.columns.push_back(StructColumn{std::move(key), FieldKind::Int, static_cast<std::uint32_t>(s.groups[g].parent),
                                             true, false, 0, 0, g});
        }
    }
    for (const StructOption& o : s.options)
        if (o.post)
            for (std::uint32_t c : o.cards) layout.add_value_columns(c);

    // Cutting plans in both formats; the two solid cards share card 0's columns.
    for (std::uint32_t c = 0; c < s.cards.size(); ++c) {
        if (s.solid_head != 0 && c >= s.solid_head) continue;
        for (int f = 0; f < 2; ++f)
            s.cards[c].plans[f] = plan_for(s.cards[c], 0, s.cards[c].fields.size(), static_cast<CardFormat>(f));
    }
    if (s.solid_head != 0) {
        const StructCard& card0 = s.cards[0];
        for (int f = 0; f < 2; ++f) {
            s.cards[s.solid_head].plans[f] = plan_for(card0, 0, 2, static_cast<CardFormat>(f));
            s.cards[s.solid_nodes].plans[f] = plan_for(card0, 2, card0.fields.size(), static_cast<CardFormat>(f));
        }
    }

    s.has_title_option = s.has_id_option = false;
    for (const StructOption& o : s.options) {
        if (o.by_more) continue;
        s.has_title_option = s.has_title_option || o.name == "TITLE";
        s.has_id_option = s.has_id_option || o.name == "ID";
    }
    for (const std::string& w : s.option_words) s.has_id_option = s.has_id_option || w == "ID";

    s.fixed_group = s.options.empty() && s.top_count > 0;
    for (std::uint32_t k = 0; k < s.top_count; ++k)
        s.fixed_group = s.fixed_group && s.items[k].kind == ItemKind::Card && s.items[k].when < 0;
}

}  // namespace morvik
