#include "model/ids.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace morvik {

namespace {

// The offsets in TransformOffsets order, and which one each kind takes.
constexpr std::int64_t TransformOffsets::*kOffsets[] = {
    &TransformOffsets::idnoff, &TransformOffsets::ideoff, &TransformOffsets::idpoff, &TransformOffsets::idmoff,
    &TransformOffsets::idsoff, &TransformOffsets::idfoff, &TransformOffsets::iddoff, &TransformOffsets::idroff,
};
constexpr std::string_view kOffsetNames[] = {"idnoff", "ideoff", "idpoff", "idmoff",
                                             "idsoff", "idfoff", "iddoff", "idroff"};

std::size_t offset_index(EntityKind kind) {
    switch (kind) {
        case EntityKind::Node: return 0;
        case EntityKind::Element:
        case EntityKind::SolidElement:
        case EntityKind::ShellElement:
        case EntityKind::ThickShellElement:
        case EntityKind::BeamElement:
        case EntityKind::DiscreteElement:
        case EntityKind::SphElement:
        case EntityKind::OtherElement: return 1;
        case EntityKind::Part:
        case EntityKind::IcfdPart: return 2;
        case EntityKind::Material:
        case EntityKind::ThermalMaterial:
        case EntityKind::IcfdMaterial:
        case EntityKind::Eos: return 3;
        case EntityKind::NodeSet:
        case EntityKind::PartSet:
        case EntityKind::SegmentSet:
        case EntityKind::ShellSet:
        case EntityKind::SolidSet:
        case EntityKind::BeamSet:
        case EntityKind::DiscreteSet: return 4;
        case EntityKind::Curve: return 5;
        case EntityKind::Box:
        case EntityKind::Coord:
        case EntityKind::Vector:
        case EntityKind::Transform:
        case EntityKind::Define: return 6;
        case EntityKind::Section:
        case EntityKind::IcfdSection:
        case EntityKind::Hourglass:
        case EntityKind::Sensor: return 7;
    }
    return 7;
}

}  // namespace

std::int64_t offset_for(const TransformOffsets& o, EntityKind kind) { return o.*kOffsets[offset_index(kind)]; }

std::string_view offset_name(EntityKind kind) { return kOffsetNames[offset_index(kind)]; }

void IdRuns::start_run(std::int64_t id) { runs_.push_back(Run{id, id}); }

std::vector<std::int64_t> IdRuns::values() const {
    std::vector<std::int64_t> out;
    out.reserve(count_);
    for (const Run& r : runs_) {
        for (std::int64_t v = r.first;; ++v) {
            out.push_back(v);
            if (v == r.last) break;
        }
    }
    return out;
}

namespace {

// fn(first, last) for ranges of consecutive ascending global ids covering a
// part's ids: each run shifted by the offset, or, for a run whose shift
// wraps around the ends of the int64 range inside it, each of its ids alone.
template <class Fn>
void for_each_global_range(const IdSet::Part& part, Fn&& fn) {
    for (const IdRuns::Run& r : part.ids->runs()) {
        std::int64_t first = 0, last = 0;
        if (!__builtin_add_overflow(r.first, part.offset, &first) && !__builtin_add_overflow(r.last, part.offset, &last)) {
            fn(first, last);
            continue;
        }
        for (std::int64_t v = r.first;; ++v) {
            const std::int64_t g = additive_id(v, part.offset);
            fn(g, g);
            if (v == r.last) break;
        }
    }
}

// Every value of [first, last], which may be long only as far as the ids
// it was read from were many.
template <class Fn>
void for_each_value(std::int64_t first, std::int64_t last, Fn&& fn) {
    for (std::int64_t v = first;; ++v) {
        fn(v);
        if (v == last) break;
    }
}

}  // namespace

IdSet IdSet::build(const std::vector<std::int64_t>& ids) {
    IdRuns runs;
    for (std::int64_t id : ids) runs.push_back(id);
    const Part whole{&runs, 0};
    return build(std::span<const Part>(&whole, 1));
}

// 1. One pass over every part's runs: the count, lowest and highest of the
//    non-negative global ids, which decide the form.
// 2. Sparse: every id into the hash set. Dense: the bits of each run's
//    non-negative stretch set a word at a time, negative ids into the hash
//    set beside the bits.
// Performance: a mesh numbered in runs costs a few word operations per run
// and per 64 ids; the bit array (one bit per position of the span) stays in
// cache for meshes of millions of nodes.
IdSet IdSet::build(std::span<const Part> parts) {
    IdSet set;
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    std::int64_t high = -1;
    std::uint64_t non_negative = 0, total = 0;
    for (const Part& part : parts) {
        total += part.ids->size();
        for_each_global_range(part, [&](std::int64_t first, std::int64_t last) {
            if (last < 0) return;
            first = std::max<std::int64_t>(first, 0);
            non_negative += static_cast<std::uint64_t>(last - first) + 1;
            low = std::min(low, first);
            high = std::max(high, last);
        });
    }
    constexpr std::uint64_t kMaxSpan = std::uint64_t{1} << 30;
    const std::uint64_t span = non_negative == 0 ? 0 : static_cast<std::uint64_t>(high - low) + 1;
    set.dense_ = non_negative > 0 && span <= kMaxSpan && non_negative * 128 >= span;
    if (!set.dense_) {
        set.others_.reserve(static_cast<std::size_t>(total));
        for (const Part& part : parts)
            for_each_global_range(part, [&](std::int64_t first, std::int64_t last) {
                for_each_value(first, last, [&](std::int64_t id) { set.others_.insert(id); });
            });
        set.count_ = set.others_.size();
        return set;
    }
    set.low_ = low;
    set.span_ = span;
    set.bits_.assign(static_cast<std::size_t>((span + 63) / 64), 0);
    std::uint64_t count = 0;
    for (const Part& part : parts) {
        for_each_global_range(part, [&](std::int64_t first, std::int64_t last) {
            if (first < 0) {
                for_each_value(first, std::min<std::int64_t>(last, -1), [&](std::int64_t id) { set.others_.insert(id); });
                if (last < 0) return;
                first = 0;
            }
            // Positions [a, b] of the bit array, a word at a time.
            const auto a = static_cast<std::uint64_t>(first - low);
            const auto b = static_cast<std::uint64_t>(last - low);
            for (std::uint64_t w = a >> 6; w <= b >> 6; ++w) {
                const std::uint64_t from = w == a >> 6 ? a & 63 : 0;
                const std::uint64_t to = w == b >> 6 ? b & 63 : 63;
                const std::uint64_t mask = (~std::uint64_t{0} >> (63 - to)) & (~std::uint64_t{0} << from);
                std::uint64_t& word = set.bits_[static_cast<std::size_t>(w)];
                count += static_cast<std::uint64_t>(std::popcount(mask & ~word));
                word |= mask;
            }
        });
    }
    set.count_ = static_cast<std::size_t>(count) + set.others_.size();
    return set;
}

}  // namespace morvik
