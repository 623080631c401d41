#include "results/d3plot/array_reads.hpp"

#include <cstring>
#include <string>

#include "platform/pool.hpp"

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

// Copies the dimensions [first, rank) of `a` from `src` (words) to `dst`,
// C order. The innermost dimension is one memcpy when its words are adjacent.
char* copy_inner(const NamedArray& a, std::size_t first, const char* src, char* dst, unsigned ws) {
    if (first == a.shape.size()) {
        std::memcpy(dst, src, ws);
        return dst + ws;
    }
    const std::uint64_t n = a.shape[first], stride = a.strides[first] * ws;
    if (first + 1 == a.shape.size() && a.strides[first] == 1) {
        std::memcpy(dst, src, n * ws);
        return dst + n * ws;
    }
    for (std::uint64_t i = 0; i < n; ++i) dst = copy_inner(a, first + 1, src + i * stride, dst, ws);
    return dst;
}

template <class Int>
void count_down(char* out, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) {
        Int v;
        std::memcpy(&v, out + i * sizeof(Int), sizeof(Int));
        v = static_cast<Int>(v - 1);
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

// One state's (or the geometry's) selection, from the array's first word.
void copy_one(const NamedArray& a, const ArraySelection& sel, const char* base, char* out, unsigned ws) {
    const std::uint64_t n = entity_count(a, sel);
    if (!a.per_entity || a.shape.empty()) {
        copy_inner(a, 0, base, out, ws);
        return;
    }
    if (a.values == ArrayValues::Text) {
        const std::uint64_t item = a.text_words * ws;
        for (std::uint64_t k = 0; k < n; ++k) std::memcpy(out + k * item, base + entity_at(sel, k) * a.strides[0] * ws, item);
        return;
    }
    const std::uint64_t row = inner_size(a) * ws;
    for (std::uint64_t k = 0; k < n; ++k)
        copy_inner(a, 1, base + entity_at(sel, k) * a.strides[0] * ws, out + k * row, ws);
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
    std::vector<std::uint64_t> out;
    out.reserve(requested.size());
    const auto n = static_cast<std::int64_t>(count);
    for (std::int64_t asked : requested) {
        const std::int64_t index = asked < 0 ? asked + n : asked;
        if (index < 0 || index >= n) {
            return make_error(ErrorKind::Range, "entity index " + std::to_string(asked) + " out of range (" +
                                                    std::to_string(count) + " entities)");
        }
        out.push_back(static_cast<std::uint64_t>(index));
    }
    return out;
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
    if (a.home == ArrayHome::Geometry) {
        copy_one(a, sel, db.first().data + a.offset * ws, dst, ws);
    } else {
        auto one = [&](std::size_t i) {
            const StateRef& s = db.state(sel.states[i]);
            copy_one(a, sel, db.files()[s.file].data + s.offset + a.offset * ws, dst + i * per_state_bytes, ws);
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
