#include "results/d3plot/geometry.hpp"

#include <cstring>

#include "platform/checked_size.hpp"

namespace morvik::d3plot {

namespace {

// Whole records of `record` words starting at word `start`, at most `wanted`.
std::uint64_t whole_records(const Words& w, std::uint64_t start, std::uint64_t record, std::uint64_t wanted) {
    if (start >= w.count()) return 0;
    const std::uint64_t present = (w.count() - start) / record;
    return present < wanted ? present : wanted;
}

Connectivity read_connectivity(const ControlBlock& c, FileView first, std::uint64_t start, std::uint64_t rows,
                               std::uint64_t nodes_per_row) {
    const Words w(first, c.word_size);
    const std::uint64_t record = nodes_per_row + 1;
    Connectivity out;
    out.rows = whole_records(w, start, record, rows);
    out.nodes.resize(out.rows * nodes_per_row);
    out.parts.resize(out.rows);
    for (std::uint64_t r = 0; r < out.rows; ++r) {
        const std::uint64_t at = start + r * record;
        for (std::uint64_t k = 0; k < nodes_per_row; ++k) out.nodes[r * nodes_per_row + k] = w.integer(at + k);
        out.parts[r] = w.integer(at + nodes_per_row);
    }
    return out;
}

// Reals of type T, `cpn` per node (2 or 3), to x, y, z doubles (z = 0 for
// two coordinates). Three per node is one widening pass over the block.
template <class T>
void widen_coordinates(const char* p, std::uint64_t count, std::uint64_t cpn, double* out) {
    if (cpn == 3) {
        for (std::uint64_t i = 0; i < count * 3; ++i) {
            T v;
            std::memcpy(&v, p + i * sizeof(T), sizeof(T));
            out[i] = static_cast<double>(v);
        }
        return;
    }
    for (std::uint64_t node = 0; node < count; ++node) {
        for (std::uint64_t k = 0; k < 3; ++k) {
            T v = 0;
            if (k < cpn) std::memcpy(&v, p + (node * cpn + k) * sizeof(T), sizeof(T));
            out[node * 3 + k] = static_cast<double>(v);
        }
    }
}

std::vector<std::int64_t> one_to(std::uint64_t count) {
    std::vector<std::int64_t> ids(count);
    for (std::uint64_t i = 0; i < count; ++i) ids[i] = static_cast<std::int64_t>(i + 1);
    return ids;
}

}  // namespace

Error float_block_out_of_range_error() {
    return make_error(ErrorKind::Parse, "d3plot truncated: float block out of range");
}

Connectivity solid_connectivity(const ControlBlock& c, FileView first) {
    return read_connectivity(c, first, c.solids_start, c.nel8, 8);
}

Connectivity shell_connectivity(const ControlBlock& c, FileView first) {
    return read_connectivity(c, first, c.shells_start, c.nel4, 4);
}

std::vector<std::int64_t> user_ids(const ControlBlock& c, FileView first, IdKind kind) {
    const Words w(first, c.word_size);
    std::uint64_t count = 0;
    switch (kind) {
        case IdKind::Node: count = c.numnp; break;
        case IdKind::Solid: count = c.nel8; break;
        case IdKind::Shell: count = c.nel4; break;
        case IdKind::Part: count = c.nmmat; break;
    }
    if (c.narbs == 0 || count == 0) {
        // Without stored ids the numbering is 1 ... count. Element counts are
        // bounded by the records the file holds, as the connectivity is, so
        // that a corrupt count cannot ask for billions of ids; node and part
        // counts were checked against the file when it was opened.
        if (kind == IdKind::Solid) count = whole_records(w, c.solids_start, 9, count);
        if (kind == IdKind::Shell) count = whole_records(w, c.shells_start, 5, count);
        return one_to(count);
    }
    // A negative NSORT announces the 16-word header.
    const std::uint64_t header = w.integer(c.numbering_start) < 0 ? 16 : 10;
    // Node ids, solid ids, beam ids, shell ids, thick-shell ids, part ids.
    CheckedSize at = CheckedSize(c.numbering_start) + header;
    if (kind != IdKind::Node) at += c.numnp;
    if (kind == IdKind::Shell || kind == IdKind::Part) at += CheckedSize(c.nel8) + c.nel2;
    if (kind == IdKind::Part) at += CheckedSize(c.nel4) + c.nelt;
    if (!at.ok()) return {};
    const std::uint64_t n = whole_records(w, at.value(), 1, count);
    std::vector<std::int64_t> ids(n);
    for (std::uint64_t i = 0; i < n; ++i) ids[i] = w.integer(at.value() + i);
    return ids;
}

bool read_node_coordinates(const ControlBlock& c, FileView file, std::uint64_t offset, std::uint64_t count,
                           double* out) {
    const std::uint64_t cpn = c.coords_per_node;
    const CheckedSize bytes = CheckedSize(count) * cpn * c.word_size;
    if (!bytes.ok() || offset > file.size || bytes.value() > file.size - offset) return false;
    if (count == 0) return true;
    if (c.word_size == 4) {
        widen_coordinates<float>(file.data + offset, count, cpn, out);
    } else {
        widen_coordinates<double>(file.data + offset, count, cpn, out);
    }
    return true;
}

bool initial_coordinates_fit(const ControlBlock& c, FileView first) {
    const CheckedSize values = CheckedSize(c.numnp) * 3;
    const CheckedSize offset = CheckedSize(c.geometry_start) * c.word_size;
    const CheckedSize bytes = CheckedSize(c.numnp) * c.coords_per_node * c.word_size;
    return values.ok() && offset.ok() && bytes.ok() && offset.value() <= first.size &&
           bytes.value() <= first.size - offset.value();
}

Result<std::vector<double>> initial_coordinates(const ControlBlock& c, FileView first) {
    // Checked before allocating: a corrupt node count must not become a
    // huge allocation.
    if (!initial_coordinates_fit(c, first)) return float_block_out_of_range_error();
    std::vector<double> xyz(c.numnp * 3);
    if (!read_node_coordinates(c, first, c.geometry_start * c.word_size, c.numnp, xyz.data()))
        return float_block_out_of_range_error();
    return xyz;
}

}  // namespace morvik::d3plot
