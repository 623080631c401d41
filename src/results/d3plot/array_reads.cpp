#include "results/d3plot/array_reads.hpp"

#include <cstring>
#include <string>
#include <type_traits>

#include "platform/pool.hpp"
#include "results/d3plot/blocks.hpp"

namespace morvik::d3plot {

namespace {

// Below this many values a copy is cheaper than waking the pool.
constexpr std::uint64_t kParallelCopyValues = 65'536;

std::uint64_t entity_count(const NamedArray& a, const ArraySelection& sel) {
    if (!a.per_entity || a.shape.empty()) return 1;
    return sel.entities ? sel.entities->size() : a.shape[0];
}

std::uint64_t entity_at(const ArraySelection& sel, std::uint64_t k) { return sel.entities ? (*sel.entities)[k] : k; }

// Values of one entity (the dimensions after the entity axis), or of the
// whole array when it has no entity axis.
std::uint64_t inner_size(const NamedArray& a) {
    std::uint64_t n = 1;
    for (std::size_t k = a.per_entity ? 1 : 0; k < a.shape.size(); ++k) n *= a.shape[k];
    return n;
}

// The words of one entity (the dimensions after the entity axis, or every
// dimension of an array without one) as runs of adjacent words: (offset
// from the entity's first word, length), in C order. Worked out once per
// call, so that the copy is a memcpy per run rather than a walk of the
// dimensions for every value.
struct Run {
    std::uint64_t offset;
    std::uint64_t length;
};

void add_runs(const NamedArray& a, std::size_t dim, std::uint64_t at, std::vector<Run>& runs) {
    if (dim == a.shape.size()) {
        if (!runs.empty() && runs.back().offset + runs.back().length == at) {
            ++runs.back().length;
        } else {
            runs.push_back(Run{at, 1});
        }
        return;
    }
    for (std::uint64_t i = 0; i < a.shape[dim]; ++i) add_runs(a, dim + 1, at + i * a.strides[dim], runs);
}

std::vector<Run> inner_runs(const NamedArray& a) {
    if (a.values == ArrayValues::Text) return {Run{0, a.text_words}};
    std::vector<Run> runs;
    add_runs(a, a.per_entity && !a.shape.empty() ? 1 : 0, 0, runs);
    return runs;
}

template <class Int>
void count_down(char* out, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) {
        Int v;
        std::memcpy(&v, out + i * sizeof(Int), sizeof(Int));
        // In the unsigned type: a corrupt index word of the type's minimum
        // wraps to its maximum (an index no entity has) instead of
        // overflowing, which is undefined.
        using Unsigned = std::make_unsigned_t<Int>;
        v = static_cast<Int>(static_cast<Unsigned>(static_cast<Unsigned>(v) - Unsigned{1}));
        std::memcpy(out + i * sizeof(Int), &v, sizeof(Int));
    }
}

template <class Int>
void counting(const NamedArray& a, const ArraySelection& sel, char* out) {
    const std::uint64_t n = entity_count(a, sel);
    for (std::uint64_t k = 0; k < n; ++k) {
        const auto v = static_cast<Int>(entity_at(sel, k) + 1);
        std::memcpy(out + k * sizeof(Int), &v, sizeof(Int));
    }
}

// One run of `Bytes` bytes per entity: a fixed-size memcpy the compiler
// turns into a few moves, where a call per entity would cost more than the
// copy (a stress tensor is 24 bytes).
template <std::uint64_t Bytes>
void copy_fixed(const ArraySelection& sel, std::uint64_t n, const char* base, std::uint64_t stride, char* out) {
    if (!sel.entities) {
        for (std::uint64_t k = 0; k < n; ++k, out += Bytes, base += stride) std::memcpy(out, base, Bytes);
        return;
    }
    for (std::uint64_t k = 0; k < n; ++k, out += Bytes) std::memcpy(out, base + (*sel.entities)[k] * stride, Bytes);
}

// One state's (or the geometry's) selection, from the array's first word.
void copy_one(const NamedArray& a, const ArraySelection& sel, std::span<const Run> runs, const char* base, char* out,
              unsigned ws) {
    const std::uint64_t n = entity_count(a, sel);
    const std::uint64_t stride = a.per_entity && !a.shape.empty() ? a.strides[0] * ws : 0;
    if (!a.positions.empty()) {
        // Listed places: one run from each entity's own start.
        for (std::uint64_t k = 0; k < n; ++k) {
            const char* entity = base + a.positions[entity_at(sel, k)] * ws;
            for (const Run& r : runs) {
                std::memcpy(out, entity + r.offset * ws, r.length * ws);
                out += r.length * ws;
            }
        }
        return;
    }
    if (runs.size() == 1) {
        // The common case, one run per entity (a stress tensor of one layer,
        // a node's coordinates, one value).
        const std::uint64_t offset = runs[0].offset * ws, bytes = runs[0].length * ws;
        const char* first = base + offset;
        switch (bytes) {
            case 4: return copy_fixed<4>(sel, n, first, stride, out);
            case 8: return copy_fixed<8>(sel, n, first, stride, out);
            case 12: return copy_fixed<12>(sel, n, first, stride, out);
            case 16: return copy_fixed<16>(sel, n, first, stride, out);
            case 24: return copy_fixed<24>(sel, n, first, stride, out);
            case 48: return copy_fixed<48>(sel, n, first, stride, out);
            default: break;
        }
        for (std::uint64_t k = 0; k < n; ++k, out += bytes) std::memcpy(out, first + entity_at(sel, k) * stride, bytes);
        return;
    }
    for (std::uint64_t k = 0; k < n; ++k) {
        const char* entity = base + entity_at(sel, k) * stride;
        for (const Run& r : runs) {
            std::memcpy(out, entity + r.offset * ws, r.length * ws);
            out += r.length * ws;
        }
    }
}

}  // namespace

std::vector<std::uint64_t> selected_shape(const NamedArray& a, const ArraySelection& sel) {
    std::vector<std::uint64_t> dims;
    if (a.home == ArrayHome::State) dims.push_back(sel.states.size());
    for (std::size_t k = 0; k < a.shape.size(); ++k)
        dims.push_back(k == 0 && a.per_entity && sel.entities ? sel.entities->size() : a.shape[k]);
    return dims;
}

Result<std::vector<std::uint64_t>> resolve_entities(std::uint64_t count, std::span<const std::int64_t> requested) {
    return resolve_indices(count, requested, "entity", "entities", ErrorKind::Range);
}

std::optional<std::int64_t> even_state_stride(const Database& db, std::span<const std::size_t> states) {
    if (states.empty()) return std::nullopt;
    const StateRef& first = db.state(states[0]);
    if (states.size() == 1) return static_cast<std::int64_t>(db.control().state_bytes);
    const StateRef& second = db.state(states[1]);
    if (second.file != first.file || second.offset <= first.offset) return std::nullopt;
    const std::uint64_t step = second.offset - first.offset;
    for (std::size_t i = 2; i < states.size(); ++i) {
        const StateRef& prev = db.state(states[i - 1]);
        const StateRef& next = db.state(states[i]);
        if (next.file != first.file || next.offset <= prev.offset || next.offset - prev.offset != step)
            return std::nullopt;
    }
    return static_cast<std::int64_t>(step);
}

std::optional<ArrayView> array_view(const Database& db, const NamedArray& a, const ArraySelection& sel) {
    if (a.values != ArrayValues::Real && a.values != ArrayValues::Integer) return std::nullopt;
    if (!a.positions.empty()) return std::nullopt;  // records of different lengths: no stride
    const unsigned ws = db.control().word_size;
    const auto w = static_cast<std::int64_t>(ws);
    ArrayView v;
    const char* base = nullptr;
    if (a.home == ArrayHome::State) {
        const auto stride = even_state_stride(db, sel.states);
        if (!stride) return std::nullopt;
        const StateRef& s = db.state(sel.states[0]);
        base = db.files()[s.file].data + s.offset;
        v.strides.push_back(*stride);
    } else {
        base = db.first().data;
    }
    base += a.offset * ws;
    for (std::size_t k = 0; k < a.shape.size(); ++k) v.strides.push_back(static_cast<std::int64_t>(a.strides[k]) * w);
    if (a.per_entity && sel.entities && !sel.entities->empty()) {
        // The entity axis steps by a whole number of entities.
        const std::span<const std::uint64_t> e = *sel.entities;
        std::int64_t step = 1;
        if (e.size() >= 2) {
            if (e[1] <= e[0]) return std::nullopt;
            step = static_cast<std::int64_t>(e[1] - e[0]);
            for (std::size_t i = 2; i < e.size(); ++i)
                if (e[i] <= e[i - 1] || static_cast<std::int64_t>(e[i] - e[i - 1]) != step) return std::nullopt;
        }
        base += e[0] * a.strides[0] * ws;
        v.strides[a.home == ArrayHome::State ? 1 : 0] *= step;
    }
    v.data = base;
    return v;
}

std::uint64_t value_bytes(const NamedArray& a, unsigned word_size) {
    return a.values == ArrayValues::Text ? a.text_words * word_size : word_size;
}

void copy_array(const Database& db, const NamedArray& a, const ArraySelection& sel, void* out) {
    const unsigned ws = db.control().word_size;
    char* dst = static_cast<char*>(out);
    if (a.values == ArrayValues::Counting) {
        if (ws == 4) counting<std::int32_t>(a, sel, dst);
        else counting<std::int64_t>(a, sel, dst);
        return;
    }
    const std::uint64_t per_state = entity_count(a, sel) * (a.values == ArrayValues::Text ? 1 : inner_size(a));
    const std::uint64_t per_state_bytes = per_state * value_bytes(a, ws);
    // Nothing to copy: no states, or no values. (A damaged control block can
    // announce huge arrays in a family without a state; their runs are
    // never worked out.)
    if (per_state == 0 || (a.home == ArrayHome::State && sel.states.empty())) return;
    const std::vector<Run> runs = inner_runs(a);
    if (a.home == ArrayHome::Geometry) {
        copy_one(a, sel, runs, db.first().data + a.offset * ws, dst, ws);
    } else {
        auto one = [&](std::size_t i) {
            const StateRef& s = db.state(sel.states[i]);
            copy_one(a, sel, runs, db.files()[s.file].data + s.offset + a.offset * ws, dst + i * per_state_bytes, ws);
        };
        if (sel.states.size() >= 2 && per_state * sel.states.size() >= kParallelCopyValues) {
            pool::for_each_index(sel.states.size(), one);
        } else {
            for (std::size_t i = 0; i < sel.states.size(); ++i) one(i);
        }
    }
    if (a.values == ArrayValues::Index) {
        const std::uint64_t n = per_state * (a.home == ArrayHome::State ? sel.states.size() : 1);
        if (ws == 4) count_down<std::int32_t>(dst, n);
        else count_down<std::int64_t>(dst, n);
    }
}

}  // namespace morvik::d3plot
