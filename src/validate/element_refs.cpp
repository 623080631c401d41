#include "validate/element_refs.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>

#include "model/block_names.hpp"
#include "model/ids.hpp"
#include "model/references.hpp"
#include "platform/pool.hpp"
#include "validate/fixed_scan.hpp"
#include "validate/unread_blocks.hpp"

namespace morvik {

namespace {

// Values per target, in the order met; made distinct at the end.
struct Collected {
    std::vector<ElementRefSummary::Group> groups;

    std::vector<std::int64_t>& of(RefTarget target) {
        for (auto& g : groups)
            if (g.target.kinds == target.kinds) return g.values;
        groups.push_back({target, {}});
        return groups.back().values;
    }
};

// The distinct values of some runs, ascending. Referenced ids are mostly a
// dense range (a mesh's node numbers), where a bitmap over their span finds
// the distinct ones in one pass over the values, not the sort of millions of
// them; a span much wider than the values falls back to sorting.
std::vector<std::int64_t> distinct_values(std::vector<std::vector<std::int64_t>> runs) {
    struct Range {
        std::int64_t lo = INT64_MAX, hi = INT64_MIN;
    };
    std::vector<Range> ranges(runs.size());
    pool::for_each_index(runs.size(), [&](std::size_t i) {
        for (std::int64_t v : runs[i]) {
            ranges[i].lo = std::min(ranges[i].lo, v);
            ranges[i].hi = std::max(ranges[i].hi, v);
        }
    });
    std::size_t total = 0;
    Range all;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        total += runs[i].size();
        all.lo = std::min(all.lo, ranges[i].lo);
        all.hi = std::max(all.hi, ranges[i].hi);
    }
    if (total == 0) return {};
    const std::uint64_t span = static_cast<std::uint64_t>(all.hi) - static_cast<std::uint64_t>(all.lo);
    if (span / 64 > total || span == UINT64_MAX) {
        std::vector<std::int64_t> out;
        out.reserve(total);
        for (const auto& r : runs) out.insert(out.end(), r.begin(), r.end());
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    std::vector<std::uint64_t> bits(static_cast<std::size_t>(span / 64 + 1), 0);
    pool::for_each_index(runs.size(), [&](std::size_t i) {
        for (std::int64_t v : runs[i]) {
            const std::uint64_t at = static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(all.lo);
            std::atomic_ref<std::uint64_t>(bits[static_cast<std::size_t>(at >> 6)])
                .fetch_or(std::uint64_t{1} << (at & 63), std::memory_order_relaxed);
        }
    });
    std::size_t count = 0;
    for (std::uint64_t w : bits) count += static_cast<std::size_t>(std::popcount(w));
    std::vector<std::int64_t> out;
    out.reserve(count);
    for (std::size_t w = 0; w < bits.size(); ++w)
        for (std::uint64_t word = bits[w]; word != 0; word &= word - 1)
            out.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(all.lo) + w * 64 +
                                                    static_cast<std::uint64_t>(std::countr_zero(word))));
    return out;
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
        summary.groups.push_back({t, distinct_values(std::move(runs))});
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
        // global_reference_id with the kind's offset taken once.
        const std::int64_t offset = offsets ? offset_for(*offsets, kind) : 0;
        std::atomic<bool> missing{false};
        pool::for_each_range(g.values.size(), std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
            if (missing.load(std::memory_order_relaxed)) return;
            bool all = true;
            for (std::size_t i = begin; i < end; ++i) {
                const std::int64_t id = sign_keeping_id(g.values[i], offset);
                all &= set->contains(id) || (id < 0 && set->contains(magnitude_of(id)));
            }
            if (!all) missing.store(true, std::memory_order_relaxed);
        });
        if (missing.load()) return false;
    }
    return true;
}

}  // namespace morvik
