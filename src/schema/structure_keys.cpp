// The names readers know a structure's fields by. Library cards reuse field
// names: each ELFORM of *SECTION_BEAM has its own card with TS1, a contact's
// optional card B repeats ISYM of its eroding card. One name must still read
// one value per record, and no value may be lost, so:
//
//   1. Cards are visited in the order a block's lines are read (options
//      before the items, the items, options after them).
//   2. The first field of a name keeps the name.
//   3. A later field of the same name joins it (one column, filled by
//      whichever card the record holds) when both sit in the same rows, hold
//      the same kind of value, and no record can hold both cards: their
//      conditions exclude each other for every value that can decide them.
//   4. Any other later field is keyed NAME@LABEL: its card's number in the
//      entry counted from 1 (as the library lists it), or its option's name.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "parser/ascii.hpp"
#include "schema/structure.hpp"

namespace morvik {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// One card as the walk meets it.
struct Visit {
    std::uint32_t card = 0;
    std::int32_t when = -1;          // the item's condition, or -1
    bool self_conditional = false;   // the condition reads the card's own line
    bool single = false;             // one line per record or repetition (a plain card)
    std::string option;              // a card present when the name carries this option
    bool always = false;             // present whenever lines remain (by-more options)
    std::string label;
};

std::vector<Visit> reading_order(const CardStructure& s) {
    std::vector<Visit> out;
    auto option_cards = [&](const StructOption& o) {
        for (std::size_t k = 0; k < o.cards.size(); ++k) {
            Visit v;
            v.card = o.cards[k];
            v.single = true;
            v.always = o.by_more;
            if (!o.by_more) v.option = o.name;
            v.label = o.name + (o.cards.size() > 1 ? std::to_string(k + 1) : std::string());
            out.push_back(std::move(v));
        }
    };
    for (const StructOption& o : s.options)
        if (!o.post) option_cards(o);
    auto items = [&](auto& self, std::uint32_t first, std::uint32_t count) -> void {
        for (std::uint32_t k = first; k < first + count; ++k) {
            const StructItem& it = s.items[k];
            if (it.kind == ItemKind::Set) {
                self(self, it.first_child, it.child_count);
                continue;
            }
            Visit v;
            v.card = it.card;
            v.when = it.when;
            v.self_conditional = it.self_conditional;
            v.single = it.kind == ItemKind::Card;
            v.label = std::to_string(it.card + 1);
            out.push_back(std::move(v));
        }
    };
    items(items, 0, s.top_count);
    for (const StructOption& o : s.options)
        if (o.post) option_cards(o);
    return out;
}

// What a condition reads: slots, option words, whether more lines follow,
// and the constants it compares them with.
struct Reads {
    std::vector<std::uint32_t> slots;
    std::vector<std::string> words;
    bool more = false;
    std::vector<ExprValue> constants;
};

void collect(const CardStructure& s, std::int32_t expr, Reads& r) {
    if (expr < 0 || static_cast<std::size_t>(expr) >= s.code.size() || s.constants == nullptr) return;
    const ExprConstants& c = *s.constants;
    for (std::uint32_t word : s.code[static_cast<std::size_t>(expr)]) {
        const auto op = static_cast<ExprOp>(word & 0xFFu);
        const std::uint32_t arg = word >> 8;
        if (op == ExprOp::Name) {
            if (std::find(r.slots.begin(), r.slots.end(), arg) == r.slots.end()) r.slots.push_back(arg);
        } else if (op == ExprOp::More) {
            r.more = true;
        } else if (op == ExprOp::Option && arg < c.values.size()) {
            const std::string w(c.values[arg].text);
            if (std::find(r.words.begin(), r.words.end(), w) == r.words.end()) r.words.push_back(w);
        } else if (op == ExprOp::Const && arg < c.values.size()) {
            const ExprValue& v = c.values[arg];
            if (v.tag != ExprValue::Tag::List) {
                r.constants.push_back(v);
                continue;
            }
            for (std::uint32_t m = 0; m < v.list_count; ++m) {
                const std::uint32_t at = v.list_first + m;
                if (at < c.list_items.size() && c.list_items[at] < c.values.size())
                    r.constants.push_back(c.values[c.list_items[at]]);
            }
        }
    }
}

// The values worth trying for a slot: nothing, zero, each constant and its
// neighbours (a comparison with a constant changes its outcome only there).
std::vector<ExprValue> candidates(const std::vector<ExprValue>& constants) {
    std::vector<ExprValue> out{ExprValue{}, ExprValue::of_int(0)};
    for (const ExprValue& c : constants) {
        switch (c.tag) {
            case ExprValue::Tag::Int:
                for (std::int64_t d : {-1, 0, 1})
                    if ((d < 0 && c.i > INT64_MIN) || (d > 0 && c.i < INT64_MAX) || d == 0) out.push_back(ExprValue::of_int(c.i + d));
                break;
            case ExprValue::Tag::Float:
                for (double d : {-0.5, 0.0, 0.5}) out.push_back(ExprValue::of_float(c.f + d));
                break;
            case ExprValue::Tag::Text: out.push_back(c); break;
            default: break;
        }
    }
    return out;
}

// Whether some record could hold both cards: both conditions true for one
// assignment of everything they read. Conditions evaluated at different
// points of the walk see the same values only if no card read in between
// rewrites a value both read; when one might, the cards are taken to meet.
bool may_meet(const CardStructure& s, const std::vector<Visit>& order, std::size_t a, std::size_t b) {
    const Visit& va = order[a];
    const Visit& vb = order[b];
    if (va.always || vb.always) return true;
    if (va.when < 0 && va.option.empty()) return true;
    if (vb.when < 0 && vb.option.empty()) return true;

    Reads ra, rb;
    collect(s, va.when, ra);
    collect(s, vb.when, rb);
    if (!va.option.empty()) ra.words.push_back(va.option);
    if (!vb.option.empty()) rb.words.push_back(vb.option);

    // A value both conditions read, rewritten between their evaluations.
    std::vector<std::uint32_t> shared;
    for (std::uint32_t x : ra.slots)
        if (std::find(rb.slots.begin(), rb.slots.end(), x) != rb.slots.end()) shared.push_back(x);
    const std::size_t from = va.self_conditional ? a + 1 : a;
    const std::size_t to = vb.self_conditional ? b + 1 : b;
    for (std::size_t k = from; k < to; ++k)
        for (const StructField& f : s.cards[order[k].card].fields)
            if (f.slot >= 0 && std::find(shared.begin(), shared.end(), static_cast<std::uint32_t>(f.slot)) != shared.end())
                return true;

    Reads all = ra;
    for (std::uint32_t x : rb.slots)
        if (std::find(all.slots.begin(), all.slots.end(), x) == all.slots.end()) all.slots.push_back(x);
    for (const std::string& w : rb.words)
        if (std::find(all.words.begin(), all.words.end(), w) == all.words.end()) all.words.push_back(w);
    all.more = ra.more || rb.more;
    all.constants.insert(all.constants.end(), rb.constants.begin(), rb.constants.end());

    const std::vector<ExprValue> values = candidates(all.constants);
    // Every combination: slots over the candidates, each option word in or
    // out, more() true or false. Conditions in the library read one or two
    // fields; past a bound the answer is the safe one.
    double combos = 1.0;
    for (std::size_t k = 0; k < all.slots.size(); ++k) combos *= static_cast<double>(values.size());
    combos *= static_cast<double>(1u << std::min<std::size_t>(all.words.size(), 20));
    combos *= all.more ? 2.0 : 1.0;
    if (all.words.size() > 12 || combos > 200000.0) return true;

    std::vector<ExprValue> slots = s.slot_init;
    std::vector<std::size_t> digit(all.slots.size(), 0);
    const std::uint32_t word_sets = 1u << all.words.size();
    std::vector<std::string> words;
    for (;;) {
        for (std::size_t k = 0; k < all.slots.size(); ++k)
            if (all.slots[k] < slots.size()) slots[all.slots[k]] = values[digit[k]];
        for (std::uint32_t set = 0; set < word_sets; ++set) {
            words.clear();
            for (std::size_t w = 0; w < all.words.size(); ++w)
                if (set & (1u << w)) words.push_back(all.words[w]);
            for (int more = 0; more < (all.more ? 2 : 1); ++more) {
                const ExprScope scope{slots, s.constants, words, more != 0};
                auto holds = [&](const Visit& v) {
                    if (!v.option.empty() && std::find(words.begin(), words.end(), v.option) == words.end()) return false;
                    if (v.when < 0) return true;
                    return truthy(evaluate(s.code[static_cast<std::size_t>(v.when)], scope));
                };
                if (holds(va) && holds(vb)) return true;
            }
        }
        std::size_t k = 0;
        while (k < digit.size() && ++digit[k] == values.size()) digit[k++] = 0;
        if (k == digit.size()) break;
    }
    return false;
}

}  // namespace

void assign_keys(CardStructure& s) {
    s.keys.clear();
    const std::vector<Visit> order = reading_order(s);
    // Per upper-case name: the keys already given to it.
    std::unordered_map<std::string, std::vector<std::uint32_t>> by_name;
    std::vector<std::vector<std::size_t>> key_visits;  // per key: the visits whose fields carry it
    for (std::size_t v = 0; v < order.size(); ++v) {
        const std::uint32_t c = order[v].card;
        StructCard& card = s.cards[c];
        for (std::uint32_t f = 0; f < card.fields.size(); ++f) {
            StructField& field = card.fields[f];
            field.key.clear();
            if (field.name == "-") continue;
            std::vector<std::uint32_t>& keys = by_name[ascii_upper_copy(field.name)];
            std::uint32_t joined = kNone;
            for (std::uint32_t k : keys) {
                const auto& [kc, kf] = s.keys[k].sources.front();
                const StructCard& first = s.cards[kc];
                if (first.group != card.group || first.fields[kf].kind != field.kind) continue;
                if (!order[v].single || first.kind != ItemKind::Card) continue;
                bool apart = true;
                for (std::size_t other : key_visits[k]) apart = apart && !may_meet(s, order, other, v);
                if (apart) {
                    joined = k;
                    break;
                }
            }
            if (joined == kNone) {
                joined = static_cast<std::uint32_t>(s.keys.size());
                StructKey key;
                key.key = keys.empty() ? field.name : field.name + "@" + order[v].label;
                s.keys.push_back(std::move(key));
                key_visits.emplace_back();
                keys.push_back(joined);
            }
            field.key = s.keys[joined].key;
            s.keys[joined].sources.emplace_back(c, f);
            if (key_visits[joined].empty() || key_visits[joined].back() != v) key_visits[joined].push_back(v);
        }
    }
}

const StructKey* find_key(const CardStructure& s, std::string_view name) {
    for (const StructKey& k : s.keys)
        if (ascii_iequals(k.key, name)) return &k;
    return nullptr;
}

}  // namespace morvik
