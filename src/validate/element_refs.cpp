#include "validate/element_refs.hpp"

#include <algorithm>
#include <atomic>
#include <bit>

#include "model/block_names.hpp"
#include "model/references.hpp"
#include "platform/pool.hpp"
#include "validate/fixed_scan.hpp"
#include "validate/unread_blocks.hpp"

namespace morvik {

namespace {

// Values per target, in the order met; sorted and made distinct at the end.
struct Collected {
    std::vector<ElementRefSummary::Group> groups;

    std::vector<std::int64_t>& of(RefTarget target) {
        for (auto& g : groups)
            if (g.target.kinds == target.kinds) return g.values;
        groups.push_back({target, {}});
        return groups.back().values;
    }
    void distinct() {
        for (auto& g : groups) {
            std::sort(g.values.begin(), g.values.end());
            g.values.erase(std::unique(g.values.begin(), g.values.end()), g.values.end());
        }
    }
};

// Sorted, distinct runs of one target merged into one: a merge tree over
// the runs, since a mesh block read in dozens of pieces gives as many runs
// of mostly the same node ids.
std::vector<std::int64_t> merge_runs(std::vector<std::vector<std::int64_t>> runs) {
    while (runs.size() > 1) {
        std::vector<std::vector<std::int64_t>> next((runs.size() + 1) / 2);
        pool::for_each_index(next.size(), [&](std::size_t i) {
            if (2 * i + 1 == runs.size()) {
                next[i] = std::move(runs[2 * i]);
                return;
            }
            const auto& a = runs[2 * i];
            const auto& b = runs[2 * i + 1];
            std::vector<std::int64_t> out;
            out.reserve(a.size() + b.size());
            std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
            next[i] = std::move(out);
        });
        runs = std::move(next);
    }
    return runs.empty() ? std::vector<std::int64_t>{} : std::move(runs.front());
}

// A fixed-group block read as the scan reads it (whole, or in pieces on
// the pool); false when it cannot be covered.
bool collect_fixed(const FixedLayout& layout, std::string_view body, std::size_t piece_bytes,
                   std::vector<Collected>& out) {
    for (const auto& line : layout.lines)
        for (const FixedSlot& slot : line)
            if (!slot.target.is_single()) return false;
    std::vector<FixedPiece> pieces;
    if (body.size() > piece_bytes) {
        const std::size_t tasks = 4 * std::max<std::size_t>(pool::concurrency(), 1);
        pieces = cut_fixed_pieces(body, std::max(piece_bytes / 4 + 1, body.size() / tasks + 1), layout.lines.size());
    } else {
        pieces.push_back(FixedPiece{body, 0});
    }
    std::vector<Collected> found(pieces.size());
    std::vector<char> encrypted(pieces.size(), 0);
    pool::for_each_index(pieces.size(), [&](std::size_t i) {
        bool enc = false;
        Collected& c = found[i];
        scan_fixed_references(layout, pieces[i].text, pieces[i].first, [&](const FixedSlot& slot, std::int64_t value,
                                                                         std::string_view) {
            if (value != 0) c.of(slot.target).push_back(value);
        }, enc);
        encrypted[i] = enc ? 1 : 0;
        c.distinct();
    });
    if (std::find(encrypted.begin(), encrypted.end(), 1) != encrypted.end()) return false;
    for (Collected& c : found) out.push_back(std::move(c));
    return true;
}

}  // namespace

bool ElementRefSummary::covers(std::size_t block) const {
    return std::binary_search(covered.begin(), covered.end(), block);
}

std::vector<std::size_t> ElementRefSummary::encrypted_in(std::size_t block) const {
    std::vector<std::size_t> out;
    auto it = std::lower_bound(encrypted.begin(), encrypted.end(), std::make_pair(block, std::size_t{0}));
    for (; it != encrypted.end() && it->first == block; ++it) out.push_back(it->second);
    return out;
}

ElementRefSummary summarise_element_refs(const KeywordText& text, std::size_t piece_bytes) {
    piece_bytes = std::max<std::size_t>(piece_bytes, 1);
    ElementRefSummary summary;
    std::vector<Collected> parts;
    BlockNames names(text);
    std::vector<std::size_t> fixed_groups;
    for (std::size_t b = 0; b < text.blocks.size(); ++b) {
        const BlockNames::Name& name = names.of(b);
        if (name.structure != nullptr && name.structure->fixed_group) fixed_groups.push_back(b);
        // The blocks the connectivity scan reads and the plain scan does not.
        if (!name.builtin || !(name.builtin->entry.has_references() || name.structure->type_coded)) continue;
        if (!name.defines_elements) continue;
        const CardStructure& s = *name.structure;
        if (s.type_coded) continue;
        const BuiltinBlock* builtin = names.builtin(b);
        if (builtin->block.body.find('&') != std::string_view::npos) continue;
        if (std::optional<FixedLayout> layout = fixed_reference_layout(s, builtin->block)) {
            if (collect_fixed(*layout, builtin->block.body, piece_bytes, parts)) summary.covered.push_back(b);
            continue;
        }
        Collected c;
        bool coverable = true;
        for_each_reference(s, builtin->block, [&](const ReferenceSite& site) {
            if (site.coded || (!site.target.is_none() && !site.target.is_single())) coverable = false;
            if (!coverable || site.value == 0 || site.target.is_none()) return;
            c.of(site.target).push_back(site.value);
        });
        if (!coverable) continue;
        c.distinct();
        parts.push_back(std::move(c));
        summary.covered.push_back(b);
    }
    std::vector<std::vector<std::size_t>> sections = pool::map_indices<std::vector<std::size_t>>(
        fixed_groups.size(), [&](std::size_t i) { return encrypted_sections(block_body(text.bytes(), text.blocks[fixed_groups[i]])); });
    for (std::size_t i = 0; i < fixed_groups.size(); ++i)
        for (std::size_t at : sections[i]) summary.encrypted.emplace_back(fixed_groups[i], at);
    // One group per target over every part.
    std::vector<RefTarget> targets;
    for (const Collected& c : parts)
        for (const auto& g : c.groups)
            if (std::none_of(targets.begin(), targets.end(), [&](RefTarget t) { return t.kinds == g.target.kinds; }))
                targets.push_back(g.target);
    for (RefTarget t : targets) {
        std::vector<std::vector<std::int64_t>> runs;
        for (Collected& c : parts)
            for (auto& g : c.groups)
                if (g.target.kinds == t.kinds && !g.values.empty()) runs.push_back(std::move(g.values));
        summary.groups.push_back({t, merge_runs(std::move(runs))});
    }
    return summary;
}

bool element_refs_resolve(const DeckModel& deck, std::size_t file, const ElementRefSummary& summary) {
    const TransformOffsets* offsets = deck.offsets_of(file);
    const DefinedIdSets& ids = deck.defined_ids_but_elements();
    for (const auto& g : summary.groups) {
        // The test of reference_resolves for one kind, with the set looked
        // up once rather than per value: a kind the deck defines nothing of
        // resolves, as it does for the scan.
        const auto kind = static_cast<EntityKind>(std::countr_zero(g.target.kinds));
        const IdSet* set = is_element_kind(kind) ? deck.element_ids(kind) : ids.of(kind);
        if (!set) continue;
        std::atomic<bool> missing{false};
        pool::for_each_range(g.values.size(), std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end && !missing.load(std::memory_order_relaxed); ++i) {
                const std::int64_t id = global_reference_id(g.values[i], kind, offsets);
                if (!set->contains(id) && !(id < 0 && set->contains(magnitude_of(id)))) {
                    missing.store(true, std::memory_order_relaxed);
                }
            }
        });
        if (missing.load()) return false;
    }
    return true;
}

}  // namespace morvik
