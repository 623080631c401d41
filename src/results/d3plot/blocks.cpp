#include "results/d3plot/blocks.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "platform/checked_size.hpp"
#include "platform/pool.hpp"
#include "results/d3plot/array_reads.hpp"
#include "results/d3plot/geometry.hpp"

namespace morvik::d3plot {

namespace {

// Below this many values a copy is cheaper than waking the pool.
constexpr std::uint64_t kParallelCopyValues = 65'536;

// The block of state `s` in its file, or nullptr if it would reach past the
// end of the file (impossible for indexed states; checked all the same).
const char* block_start(const Database& db, const StateRef& s, const BlockLayout& layout) {
    const FileView file = db.files()[s.file];
    const unsigned ws = db.control().word_size;
    const CheckedSize begin = CheckedSize(s.offset) + CheckedSize(layout.offset) * ws;
    const CheckedSize end = begin + CheckedSize(layout.words()) * ws;
    if (!end.ok() || end.value() > file.size) return nullptr;
    return file.data + begin.value();
}

Error state_out_of_range_error(std::int64_t state, std::size_t num_states) {
    return make_error(ErrorKind::Range,
                      "state " + std::to_string(state) + " out of range (" + std::to_string(num_states) + ")");
}

// The Displacement block of a state, after the checks every coordinate
// method makes: IU set, state in range.
Result<BlockLayout> displacement_layout(const Database& db, std::size_t state) {
    if (db.control().iu == 0) return no_displacements_error();
    if (state >= db.num_states()) return state_out_of_range_error(static_cast<std::int64_t>(state), db.num_states());
    auto layout = block_layout(db.control(), StateBlock::Displacement);
    // No nodes: an empty block.
    return layout ? *layout : BlockLayout{1 + db.control().nglbv, 0, db.control().coords_per_node};
}

}  // namespace

Error no_displacements_error() {
    return make_error(ErrorKind::Runtime, "d3plot has no nodal displacement data (IU=0)");
}

Result<std::vector<std::uint64_t>> resolve_indices(std::uint64_t count, std::span<const std::int64_t> requested,
                                                   const char* one, const char* many, ErrorKind kind) {
    std::vector<std::uint64_t> out;
    out.reserve(requested.size());
    for (std::int64_t asked : requested) {
        const std::optional<std::uint64_t> index = index_from_either_end(asked, count);
        if (!index) {
            return make_error(kind, std::string(one) + " index " + std::to_string(asked) + " out of range (" +
                                        std::to_string(count) + " " + many + ")");
        }
        out.push_back(*index);
    }
    return out;
}

Result<std::size_t> resolve_state(const Database& db, std::int64_t state) {
    if (const std::optional<std::uint64_t> index = index_from_either_end(state, db.num_states()))
        return static_cast<std::size_t>(*index);
    if (db.control().iu == 0) return no_displacements_error();
    return state_out_of_range_error(state, db.num_states());
}

Result<std::vector<std::size_t>> resolve_states(std::size_t num_states, std::span<const std::int64_t> requested) {
    auto resolved = resolve_indices(num_states, requested, "state", "states", ErrorKind::Range);
    if (!resolved) return std::move(resolved).error();
    return std::vector<std::size_t>(resolved->begin(), resolved->end());
}

std::vector<std::size_t> all_states(std::size_t num_states) {
    std::vector<std::size_t> out(num_states);
    for (std::size_t i = 0; i < num_states; ++i) out[i] = i;
    return out;
}

std::optional<StridedBlock> block_view(const Database& db, StateBlock block, std::span<const std::size_t> states) {
    if (db.control().word_size != 4 || states.empty()) return std::nullopt;
    const auto layout = block_layout(db.control(), block);
    if (!layout) return std::nullopt;
    const auto stride = even_state_stride(db, states);
    if (!stride) return std::nullopt;
    const char* data = block_start(db, db.state(states[0]), *layout);
    if (data == nullptr) return std::nullopt;
    return StridedBlock{data, *stride, *layout};
}

Result<void> copy_block(const Database& db, StateBlock block, std::span<const std::size_t> states, void* out) {
    const auto layout = block_layout(db.control(), block);
    if (!layout) return block_absent_error(block);
    const unsigned ws = db.control().word_size;
    const std::uint64_t block_bytes = layout->words() * ws;
    // Every source is checked before anything is copied.
    std::vector<const char*> sources(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        sources[i] = block_start(db, db.state(states[i]), *layout);
        if (sources[i] == nullptr) return block_absent_error(block);
    }
    char* dest = static_cast<char*>(out);
    auto copy_one = [&](std::size_t i) { std::memcpy(dest + i * block_bytes, sources[i], block_bytes); };
    if (states.size() >= 2 && layout->words() * states.size() >= kParallelCopyValues) {
        pool::for_each_index(states.size(), copy_one);
    } else {
        for (std::size_t i = 0; i < states.size(); ++i) copy_one(i);
    }
    return {};
}

Result<SegmentField> segment_field(const Database& db, FieldSpan span, std::span<const std::size_t> states) {
    const auto layout = block_layout(db.control(), StateBlock::Shell);
    if (!layout) return make_error(ErrorKind::NotFound, "no interface segment data in this file");
    const unsigned ws = db.control().word_size;
    std::vector<const char*> sources(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        sources[i] = block_start(db, db.state(states[i]), *layout);
        if (sources[i] == nullptr) return make_error(ErrorKind::NotFound, "no interface segment data in this file");
    }
    SegmentField out;
    out.segments = layout->count;
    out.width = span.width;
    out.values.resize(states.size() * out.segments * out.width);
    float* dest = out.values.data();
    for (const char* row_base : sources) {
        for (std::uint64_t seg = 0; seg < out.segments; ++seg) {
            const char* row = row_base + (seg * layout->values + span.start) * ws;
            for (std::uint64_t k = 0; k < out.width; ++k) {
                if (ws == 4) {
                    std::memcpy(dest++, row + k * 4, 4);
                } else {
                    double v;
                    std::memcpy(&v, row + k * 8, 8);
                    *dest++ = static_cast<float>(v);
                }
            }
        }
    }
    return out;
}

Result<void> node_coordinates(const Database& db, std::size_t state, double* out) {
    auto layout = displacement_layout(db, state);
    if (!layout) return std::move(layout).error();
    const StateRef& s = db.state(state);
    const ControlBlock& c = db.control();
    const CheckedSize offset = CheckedSize(s.offset) + CheckedSize(layout->offset) * c.word_size;
    if (!offset.ok() || !read_node_coordinates(c, db.files()[s.file], offset.value(), layout->count, out))
        return float_block_out_of_range_error().in_file(db.paths()[s.file]).in_state(state);
    return {};
}

Result<void> node_coordinates_all(const Database& db, double* out) {
    if (db.control().iu == 0) return no_displacements_error();
    const std::uint64_t per_state = db.control().numnp * 3;
    for (std::size_t i = 0; i < db.num_states(); ++i) {
        auto r = node_coordinates(db, i, out + i * per_state);
        if (!r) return r;
    }
    return {};
}

Result<std::vector<double>> displacement_magnitudes(const Database& db, std::size_t state) {
    const std::uint64_t n = db.control().numnp;
    std::vector<double> xyz(n * 3);
    auto r = node_coordinates(db, state, xyz.data());
    if (!r) return std::move(r).error();
    std::span<const double> initial = db.initial_coordinates();
    std::vector<double> out(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const double dx = xyz[3 * i] - initial[3 * i];
        const double dy = xyz[3 * i + 1] - initial[3 * i + 1];
        const double dz = xyz[3 * i + 2] - initial[3 * i + 2];
        out[i] = std::sqrt(dz * dz + (dy * dy + dx * dx));
    }
    return out;
}

Result<double> max_displacement_final(const Database& db) {
    if (db.control().iu == 0) return no_displacements_error();
    if (db.num_states() == 0) return make_error(ErrorKind::Runtime, "d3plot has no states");
    auto magnitudes = displacement_magnitudes(db, db.num_states() - 1);
    if (!magnitudes) return std::move(magnitudes).error();
    double best = 0.0;
    for (double m : magnitudes.value()) {
        if (m > best) best = m;  // NaN compares false: ignored
    }
    return best;
}

}  // namespace morvik::d3plot
