// duplicate_mesh_ids: node and element ids the solver refuses because they
// are defined twice.
//
// Built on the runs of consecutive ids each file's mesh blocks were read
// into (IdRuns): a mesh numbered in order is a handful of runs, so the check
// sorts a handful of intervals and looks at no line unless two of them
// overlap. Only then are the lines of the ids found, by walking the blocks
// that hold them.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "file/line_index.hpp"
#include "keywords/entity_kinds.hpp"
#include "model/block_names.hpp"
#include "model/definitions.hpp"
#include "model/names.hpp"
#include "validate/checks.hpp"

namespace morvik {

namespace {

// Consecutive ids of one mesh block: global ids first..last, the first
// being the block's `ordinal`-th id.
struct Segment {
    std::size_t file = 0;
    std::uint64_t block = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::uint64_t ordinal = 0;
    std::uint64_t order = 0;  // place in the deck: file order, then reading order
};

// One numbering: a kind, and for OtherElement the keyword family.
using Numbering = std::pair<EntityKind, std::string>;

// A run of ids of `later` defined before by `earlier`.
struct Overlap {
    std::size_t later = 0;
    std::size_t earlier = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

void add_segments(const LocalDefinitions& local, std::size_t file, const TransformOffsets& offsets,
                  std::uint64_t& order, std::map<Numbering, std::vector<Segment>>& out) {
    for (int k = 0; k < kEntityKindCount; ++k) {
        const auto kind = static_cast<EntityKind>(k);
        if (kind != EntityKind::Node && !is_element_class(kind)) continue;
        const IdRuns& ids = local.ids[k];
        if (ids.empty()) continue;
        // The blocks of this kind, each with the ordinal its ids start at.
        std::vector<const MeshBlock*> blocks;
        for (const MeshBlock& m : local.mesh_blocks)
            if (m.kind == kind) blocks.push_back(&m);
        if (blocks.empty()) continue;
        const std::int64_t offset = offset_for(offsets, kind);
        std::size_t b = 0;
        std::uint64_t at = 0;  // ordinal of the run's first id in the file
        for (const IdRuns::Run& run : ids.runs()) {
            std::int64_t id = run.first;
            for (;;) {
                while (b + 1 < blocks.size() && blocks[b + 1]->first <= at) ++b;
                // Ids of this run up to the next block's first.
                const std::uint64_t room = b + 1 < blocks.size() ? blocks[b + 1]->first - at : UINT64_MAX;
                const std::uint64_t left = static_cast<std::uint64_t>(run.last) - static_cast<std::uint64_t>(id) + 1;
                const std::uint64_t take = std::min(room, left);
                const std::int64_t end = static_cast<std::int64_t>(static_cast<std::uint64_t>(id) + take - 1);
                const MeshBlock& m = *blocks[b];
                out[{kind, m.family}].push_back(Segment{file, m.block, additive_id(id, offset), additive_id(end, offset),
                                                        at - m.first, order++});
                at += take;
                if (end == run.last) break;
                id = end + 1;
            }
        }
    }
}

// The overlaps of one numbering's segments, each id of a later segment
// named once, with the earliest segment that defined it.
std::vector<Overlap> overlaps(const std::vector<Segment>& segs) {
    std::vector<std::size_t> by_first(segs.size());
    for (std::size_t i = 0; i < segs.size(); ++i) by_first[i] = i;
    std::sort(by_first.begin(), by_first.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(segs[a].first, segs[a].order) < std::tie(segs[b].first, segs[b].order);
    });
    // Pairs that share ids: (later, earlier, shared range).
    std::vector<Overlap> pairs;
    std::vector<std::size_t> active;
    for (std::size_t i : by_first) {
        const Segment& s = segs[i];
        std::erase_if(active, [&](std::size_t a) { return segs[a].last < s.first; });
        for (std::size_t a : active) {
            const bool s_later = s.order > segs[a].order;
            pairs.push_back(Overlap{s_later ? i : a, s_later ? a : i, s.first, std::min(s.last, segs[a].last)});
        }
        active.push_back(i);
    }
    if (pairs.empty()) return pairs;
    // Per later segment, the earliest definer of each shared id: a sweep
    // over the ranges' ends, holding the definers that cover the current id.
    std::sort(pairs.begin(), pairs.end(), [](const Overlap& a, const Overlap& b) {
        return std::tie(a.later, a.first) < std::tie(b.later, b.first);
    });
    std::vector<Overlap> out;
    std::size_t i = 0;
    while (i < pairs.size()) {
        std::size_t j = i;
        while (j < pairs.size() && pairs[j].later == pairs[i].later) ++j;
        if (j == i + 1) {
            out.push_back(pairs[i]);
            i = j;
            continue;
        }
        // Events: a definer starts covering at `first`, stops after `last`.
        std::vector<std::tuple<std::int64_t, int, std::size_t>> events;  // (id, 0 start / 1 end+1, pair)
        for (std::size_t k = i; k < j; ++k) {
            events.emplace_back(pairs[k].first, 0, k);
            if (pairs[k].last != INT64_MAX) events.emplace_back(pairs[k].last + 1, 1, k);
        }
        std::sort(events.begin(), events.end());
        std::set<std::pair<std::uint64_t, std::size_t>> covering;  // (definer's order, pair)
        std::size_t e = 0;
        while (e < events.size()) {
            const std::int64_t at = std::get<0>(events[e]);
            for (; e < events.size() && std::get<0>(events[e]) == at; ++e) {
                const std::size_t k = std::get<2>(events[e]);
                const std::pair<std::uint64_t, std::size_t> item{segs[pairs[k].earlier].order, k};
                if (std::get<1>(events[e]) == 0) {
                    covering.insert(item);
                } else {
                    covering.erase(item);
                }
            }
            if (covering.empty()) continue;
            const std::int64_t until = e < events.size() ? std::get<0>(events[e]) - 1 : INT64_MAX;
            const Overlap& best = pairs[covering.begin()->second];
            const std::int64_t last = std::min(until, segs[best.later].last);
            if (!out.empty() && out.back().later == best.later && out.back().earlier == best.earlier &&
                out.back().last != INT64_MAX && out.back().last + 1 == at) {
                out.back().last = last;
            } else {
                out.push_back(Overlap{best.later, best.earlier, at, last});
            }
        }
        i = j;
    }
    return out;
}

std::string numbering_text(const Numbering& n) {
    if (n.first == EntityKind::OtherElement) return "ELEMENT_" + n.second;
    return std::string(entity_kind_name(n.first));
}

}  // namespace

// 1. Segments: every file's node and element id runs, cut at their blocks,
//    made global with the file's offsets, grouped by numbering.
// 2. Overlaps per numbering: the runs of ids a later segment shares with
//    earlier ones, each id with its earliest definer.
// 3. Lines: the line of the first id of each overlap in both segments,
//    found by walking only the blocks that hold them.
std::vector<Finding> check_duplicate_mesh_ids(const DeckModel& deck, const RuleCheck& check) {
    const auto& nodes = deck.local_nodes();
    const auto& elements = deck.local_elements();
    std::map<Numbering, std::vector<Segment>> groups;
    std::uint64_t order = 0;
    for (std::size_t f = 0; f < deck.file_count(); ++f) {
        add_segments(*nodes[f], f, deck.file_offsets[f], order, groups);
        add_segments(*elements[f], f, deck.file_offsets[f], order, groups);
    }

    struct Found {
        const Numbering* numbering;
        const Segment* later;
        const Segment* earlier;
        std::int64_t first, last;
        std::uint64_t line_later = 0, line_earlier = 0;
    };
    std::vector<Found> found;
    for (const auto& [numbering, segs] : groups) {
        for (const Overlap& o : overlaps(segs)) {
            const Segment& l = segs[o.later];
            const Segment& e = segs[o.earlier];
            found.push_back(Found{&numbering, &l, &e, o.first, o.last});
        }
    }
    if (found.empty()) return {};

    // The line of each first shared id in both blocks: one walk per block
    // for its offsets, one forward count per file for their numbers.
    std::map<std::pair<std::size_t, std::uint64_t>, std::vector<std::uint64_t>> wanted;
    auto ordinal_in = [](const Segment& s, std::int64_t id) {
        return s.ordinal + (static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(s.first));
    };
    for (const Found& x : found) {
        wanted[{x.later->file, x.later->block}].push_back(ordinal_in(*x.later, x.first));
        wanted[{x.earlier->file, x.earlier->block}].push_back(ordinal_in(*x.earlier, x.first));
    }
    std::map<std::pair<std::size_t, std::uint64_t>, std::map<std::uint64_t, std::uint64_t>> offsets;
    for (auto& [where, ordinals] : wanted) {
        std::sort(ordinals.begin(), ordinals.end());
        ordinals.erase(std::unique(ordinals.begin(), ordinals.end()), ordinals.end());
        const std::vector<std::uint64_t> at =
            mesh_id_lines(deck.file(where.first), static_cast<std::size_t>(where.second), ordinals);
        auto& map = offsets[where];
        for (std::size_t k = 0; k < ordinals.size(); ++k) map[ordinals[k]] = at[k];
    }
    // (file, offset) -> line, numbered in file order.
    std::vector<std::pair<std::size_t, std::uint64_t>> places;
    auto place_of = [&](const Segment& s, std::int64_t id) {
        std::uint64_t at = offsets[{s.file, s.block}][ordinal_in(s, id)];
        // An id that cannot be placed points at its block's keyword line.
        if (at == UINT64_MAX) at = deck.file(s.file).blocks[static_cast<std::size_t>(s.block)].keyword_line_start;
        return std::make_pair(s.file, at);
    };
    for (const Found& x : found) {
        places.push_back(place_of(*x.later, x.first));
        places.push_back(place_of(*x.earlier, x.first));
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    std::map<std::pair<std::size_t, std::uint64_t>, std::uint64_t> line_numbers;
    std::optional<LineCursor> cursor;
    for (std::size_t k = 0; k < places.size(); ++k) {
        if (k == 0 || places[k - 1].first != places[k].first) cursor.emplace(deck.file(places[k].first));
        line_numbers[places[k]] = cursor->line_of(places[k].second);
    }
    for (Found& x : found) {
        x.line_later = line_numbers[place_of(*x.later, x.first)];
        x.line_earlier = line_numbers[place_of(*x.earlier, x.first)];
    }

    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::tie(a.later->file, a.line_later, a.first) < std::tie(b.later->file, b.line_later, b.first);
    });
    std::vector<Finding> out;
    out.reserve(found.size());
    for (const Found& x : found) {
        const KeywordText& text = deck.file(x.later->file);
        Finding f;
        f.rule = check.name();
        f.keyword = canonical_name(block_name_bytes(text.bytes(), text.blocks[static_cast<std::size_t>(x.later->block)]));
        f.file = text.path;
        f.line = x.line_later;
        const std::string what = numbering_text(*x.numbering);
        const std::string ids =
            x.first == x.last ? what + " id " + std::to_string(x.first)
                              : what + " ids " + std::to_string(x.first) + " to " + std::to_string(x.last) + " (" +
                                    std::to_string(static_cast<std::uint64_t>(x.last) - static_cast<std::uint64_t>(x.first) + 1) +
                                    " ids)";
        f.message = "duplicate " + ids + " \u2014 first defined at " + deck.file(x.earlier->file).path + ":" +
                    std::to_string(x.line_earlier);
        f.severity = check.default_severity();
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace morvik
