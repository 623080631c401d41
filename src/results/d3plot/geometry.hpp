// The geometry sections of the first file: initial coordinates, element
// connectivity and user numbering.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/error.hpp"
#include "results/d3plot/control_block.hpp"

namespace morvik::d3plot {

// Node numbers (rows x nodes_per_row, as stored: one-based internal numbers)
// and the part number of each row.
struct Connectivity {
    std::uint64_t rows = 0;
    std::vector<std::int64_t> nodes;
    std::vector<std::int64_t> parts;
};

// The solid (8 nodes) or shell (4 nodes) section: as many whole records as
// the file holds of the NEL8 or NEL4 the control block announces.
Connectivity solid_connectivity(const ControlBlock& control, FileView first);
Connectivity shell_connectivity(const ControlBlock& control, FileView first);

enum class IdKind : std::uint8_t { Node, Solid, Shell, Part };

// User ids from the user-numbering section, or 1 ... count without one.
// Ids run short when the file ends first; so does the numbering 1 ... count
// of an element kind whose connectivity runs short.
std::vector<std::int64_t> user_ids(const ControlBlock& control, FileView first, IdKind kind);

// x, y, z of every node at geometry_start (z = 0 for a two-dimensional
// model); "d3plot truncated: float block out of range" if they do not fit.
Result<std::vector<double>> initial_coordinates(const ControlBlock& control, FileView first);
// Whether they fit, without reading them.
bool initial_coordinates_fit(const ControlBlock& control, FileView first);

// Converts `count` nodes of `coords_per_node` reals each, starting at byte
// `offset`, to x, y, z doubles in `out` (3 per node). False when they do not
// lie inside the file.
bool read_node_coordinates(const ControlBlock& control, FileView file, std::uint64_t offset, std::uint64_t count,
                           double* out);

Error float_block_out_of_range_error();

}  // namespace morvik::d3plot
