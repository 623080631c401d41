// Result blocks out of the state records of an opened database: as a
// strided view of the map when the layout allows, else as a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/error.hpp"
#include "results/d3plot/block_layout.hpp"
#include "results/d3plot/database.hpp"

namespace morvik::d3plot {

// Resolves requested positions among `count` things: a negative one counts
// from the end; order and repeats are kept. Out of range: "{one} index {}
// out of range ({} {many})" of `kind`.
Result<std::vector<std::uint64_t>> resolve_indices(std::uint64_t count, std::span<const std::int64_t> requested,
                                                   const char* one, const char* many, ErrorKind kind);
// States: "state index {} out of range ({} states)".
Result<std::vector<std::size_t>> resolve_states(std::size_t num_states, std::span<const std::int64_t> requested);
std::vector<std::size_t> all_states(std::size_t num_states);

// One state index as a caller gives it, counted from the end when negative,
// for the methods that take one state: "state {} out of range ({})" (the
// index as given) when it is outside; the missing displacements are named
// first, as the methods check them first.
Result<std::size_t> resolve_state(const Database& db, std::int64_t state);

// A block of the selected states as it lies in the map: state i's block
// starts at data + i * stride bytes; its count x values float32 words are
// contiguous.
struct StridedBlock {
    const char* data = nullptr;
    std::int64_t stride = 0;
    BlockLayout layout;
};

// The zero-copy case: single precision, a non-empty selection of states in
// one file, evenly spaced and strictly increasing, and a present block.
std::optional<StridedBlock> block_view(const Database& db, StateBlock block, std::span<const std::size_t> states);

// Copies the block of every selected state into `out`, state after state
// (float for 4-byte words, double for 8-byte words): count x values words each.
// Runs on the pool when at least 2 states and 65,536 values are copied.
// NotFound ("block ... is not present") when the block is absent.
Result<void> copy_block(const Database& db, StateBlock block, std::span<const std::size_t> states, void* out);

// Values per selected state of `field` of an interface-force or FSIFOR file:
// n_states x n_segments x width float32 values.
struct SegmentField {
    std::uint64_t segments = 0;
    std::uint64_t width = 0;
    std::vector<float> values;
};
Result<SegmentField> segment_field(const Database& db, FieldSpan span, std::span<const std::size_t> states);

// Node coordinates of one state (x, y, z per node) into `out`; the checks are
// the IU flag and the state index.
Result<void> node_coordinates(const Database& db, std::size_t state, double* out);
// Every state's coordinates, state after state: num_states x NUMNP x 3 values.
Result<void> node_coordinates_all(const Database& db, double* out);
Result<std::vector<double>> displacement_magnitudes(const Database& db, std::size_t state);
Result<double> max_displacement_final(const Database& db);

Error no_displacements_error();

}  // namespace morvik::d3plot
