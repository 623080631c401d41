// Ids across a deck: which *INCLUDE_TRANSFORM offset applies to which kind
// of entity, the two ways a file-local id becomes a deck-wide (global) one,
// and the id sets the reference checks test membership in.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "include/include.hpp"
#include "platform/hashing.hpp"
#include "schema/schema.hpp"

namespace morvik {

// The offset of `offsets` that shifts ids of `kind`: idnoff for nodes,
// ideoff for elements (every class), idpoff for parts (flow parts too),
// idmoff for materials, thermal materials, flow materials and equations of
// state, idsoff for every kind of set, idfoff for
// curves, iddoff for boxes, coordinate systems, vectors, transforms and
// dummies, idroff for sections (flow sections too), hourglass controls and sensors.
std::int64_t offset_for(const TransformOffsets& offsets, EntityKind kind);

// The name of the offset offset_for takes for `kind` ("idpoff", ...).
std::string_view offset_name(EntityKind kind);

// local + offset (wrapping, like the composition of offsets).
inline std::int64_t additive_id(std::int64_t local, std::int64_t offset) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(local) + static_cast<std::uint64_t>(offset));
}

// sign(local) * (|local| + offset) when both are non-zero, else local: a
// negative id keeps its sign (-7 with offset 1000 is -1007). For positive
// ids the two forms agree.
inline std::int64_t sign_keeping_id(std::int64_t local, std::int64_t offset) {
    if (local == 0 || offset == 0) return local;
    if (local > 0) return additive_id(local, offset);
    const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(local);
    return static_cast<std::int64_t>(0 - (magnitude + static_cast<std::uint64_t>(offset)));
}

// |id|, with the lowest int64 (which has no positive counterpart) kept as is.
inline std::int64_t magnitude_of(std::int64_t id) { return id < 0 && id != INT64_MIN ? -id : id; }

// Ids in the order they were read, held as runs of consecutive ascending
// values: a mesh block numbered 1, 2, 3, ... is one run, so the ids of
// millions of nodes take a few words instead of eight bytes each (and the
// id set is built from them a run at a time). Ids in no order take a run
// each (sixteen bytes).
class IdRuns {
public:
    struct Run {
        std::int64_t first = 0;
        std::int64_t last = 0;  // inclusive
        bool operator==(const Run&) const = default;
    };

    void push_back(std::int64_t id) {
        ++count_;
        // Extending the last run is the common case and stays inline.
        if (!runs_.empty() && runs_.back().last != INT64_MAX && runs_.back().last + 1 == id) {
            runs_.back().last = id;
            return;
        }
        start_run(id);
    }
    // The number of ids pushed (repeats included).
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::span<const Run> runs() const { return runs_; }
    // Every id in the order pushed.
    std::vector<std::int64_t> values() const;

    bool operator==(const IdRuns&) const = default;

private:
    void start_run(std::int64_t id);

    std::vector<Run> runs_;
    std::size_t count_ = 0;
};

// A set of ids with two forms, chosen when it is built: a bit array over
// the span of the non-negative ids when they are compact (span at most 2^30,
// at least one id per 128 positions), so that a membership test is one bit
// test; a hash set otherwise. Negative ids, which the bit array cannot
// hold, go to a small hash set beside it.
class IdSet {
public:
    // File-local ids and the offset that makes them global (additive_id).
    struct Part {
        const IdRuns* ids = nullptr;
        std::int64_t offset = 0;
    };

    IdSet() = default;
    static IdSet build(const std::vector<std::int64_t>& ids);
    // The set of every part's ids with its offset added, read where they
    // lie (a deck's per-file id lists, never copied into one).
    static IdSet build(std::span<const Part> parts);

    bool contains(std::int64_t id) const {
        if (dense_ && id >= 0) {
            const std::uint64_t at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(low_);
            if (id < low_ || at >= span_) return false;
            return (bits_[at >> 6] >> (at & 63)) & 1u;
        }
        return others_.contains(id);
    }
    // The number of distinct ids.
    std::size_t size() const { return count_; }
    bool dense() const { return dense_; }

private:
    bool dense_ = false;
    std::int64_t low_ = 0;
    std::uint64_t span_ = 0;
    std::vector<std::uint64_t> bits_;
    HashSet<std::int64_t> others_;  // sparse: every id; dense: the negative ones
    std::size_t count_ = 0;
};

}  // namespace morvik
