#include "model/ids.hpp"

#include <algorithm>
#include <limits>

namespace morvik {

std::int64_t offset_for(const TransformOffsets& o, EntityKind kind) {
    switch (kind) {
        case EntityKind::Node: return o.idnoff;
        case EntityKind::Element: return o.ideoff;
        case EntityKind::Part: return o.idpoff;
        case EntityKind::Material:
        case EntityKind::ThermalMaterial:
        case EntityKind::Eos: return o.idmoff;
        case EntityKind::NodeSet:
        case EntityKind::PartSet:
        case EntityKind::SegmentSet:
        case EntityKind::ShellSet:
        case EntityKind::SolidSet:
        case EntityKind::BeamSet:
        case EntityKind::DiscreteSet: return o.idsoff;
        case EntityKind::Curve: return o.idfoff;
        case EntityKind::Box:
        case EntityKind::Coord:
        case EntityKind::Vector:
        case EntityKind::Transform:
        case EntityKind::Define: return o.iddoff;
        case EntityKind::Section:
        case EntityKind::Hourglass:
        case EntityKind::Sensor: return o.idroff;
    }
    return 0;
}

IdSet IdSet::build(const std::vector<std::int64_t>& ids) {
    const Part whole{ids, 0};
    return build(std::span<const Part>(&whole, 1));
}

// 1. One pass over every part: the count, lowest and highest of the
//    non-negative global ids, which decide the form.
// 2. Sparse: every id into the hash set. Dense: one bit per id, negative
//    ids into the hash set beside the bits.
// Performance: the ids of a large mesh (millions) are read twice, in place;
// the bit array (one bit per position of the span) stays in cache for
// meshes of millions of nodes.
IdSet IdSet::build(std::span<const Part> parts) {
    IdSet set;
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    std::int64_t high = -1;
    std::uint64_t non_negative = 0, total = 0;
    for (const Part& part : parts) {
        total += part.ids.size();
        for (std::int64_t local : part.ids) {
            const std::int64_t id = additive_id(local, part.offset);
            if (id < 0) continue;
            ++non_negative;
            low = std::min(low, id);
            high = std::max(high, id);
        }
    }
    constexpr std::uint64_t kMaxSpan = std::uint64_t{1} << 30;
    const std::uint64_t span = non_negative == 0 ? 0 : static_cast<std::uint64_t>(high - low) + 1;
    set.dense_ = non_negative > 0 && span <= kMaxSpan && non_negative * 128 >= span;
    if (!set.dense_) {
        set.others_.reserve(static_cast<std::size_t>(total));
        for (const Part& part : parts)
            for (std::int64_t local : part.ids) set.others_.insert(additive_id(local, part.offset));
        set.count_ = set.others_.size();
        return set;
    }
    set.low_ = low;
    set.span_ = span;
    set.bits_.assign(static_cast<std::size_t>((span + 63) / 64), 0);
    std::size_t count = 0;
    for (const Part& part : parts) {
        for (std::int64_t local : part.ids) {
            const std::int64_t id = additive_id(local, part.offset);
            if (id < 0) {
                set.others_.insert(id);
                continue;
            }
            const std::uint64_t at = static_cast<std::uint64_t>(id - low);
            std::uint64_t& word = set.bits_[static_cast<std::size_t>(at >> 6)];
            const std::uint64_t bit = std::uint64_t{1} << (at & 63);
            count += (word & bit) == 0;
            word |= bit;
        }
    }
    set.count_ = count + set.others_.size();
    return set;
}

}  // namespace morvik
