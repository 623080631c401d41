// D3plotWriter's native state: a single-precision d3plot built from arrays
// (node coordinates, 4-node shells, 8-node solids, user ids, states of node
// motion and optional solid and shell result blocks), serialised whole.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "results/d3plot/file_pieces.hpp"
#include "results/d3plot/reals.hpp"

namespace morvik::d3plot {

// One element kind's result block: every state's values, flat, as float32.
struct ResultBlock {
    std::vector<float> values;
    std::array<std::uint64_t, 3> shape{};  // states, elements, values per element
};

class D3plotBuilder {
public:
    // "node_coords length must be a non-zero multiple of 3" otherwise.
    static Result<D3plotBuilder> create(Reals coords, std::string title);

    std::uint64_t numnp() const { return coords_.size() / 3; }

    // `conn`: rows of `columns` node numbers (4 for shells, 8 for solids);
    // row i takes part parts[i] while there is one, else 1.
    Result<void> add_shells(std::span<const std::int32_t> conn, std::uint64_t columns,
                            std::span<const std::int32_t> parts);
    Result<void> add_solids(std::span<const std::int32_t> conn, std::uint64_t columns,
                            std::span<const std::int32_t> parts);

    // A given list replaces the earlier one; nullopt leaves it as it was.
    void set_ids(std::optional<std::vector<std::int32_t>> nodes, std::optional<std::vector<std::int32_t>> shells,
                 std::optional<std::vector<std::int32_t>> solids, std::optional<std::vector<std::int32_t>> parts);

    Result<void> add_state(double time, Reals disp, std::optional<Reals> vel, std::optional<Reals> acc);

    void set_solid_results(Reals values, std::array<std::uint64_t, 3> shape);
    void set_shell_results(Reals values, std::array<std::uint64_t, 3> shape);

    // The file's size once every check passed: id lists as long as their
    // entities, result blocks shaped (states, elements, values), counts
    // within 32-bit words.
    Result<std::uint64_t> checked_size() const;
    // The file in pieces (checked_size() bytes, checks passed); large
    // arrays are referenced, so the builder must outlive the pieces.
    FilePieces assemble() const;

private:
    struct State {
        double time = 0.0;
        std::vector<float> disp, vel, acc;
    };

    std::uint64_t parts_count() const;

    std::vector<float> coords_;
    std::string title_;
    std::vector<std::int32_t> shells_;  // 5 words per shell: 4 nodes, part
    std::vector<std::int32_t> solids_;  // 9 words per solid: 8 nodes, part
    std::vector<std::int32_t> node_ids_, shell_ids_, solid_ids_, part_ids_;
    bool node_ids_set_ = false, shell_ids_set_ = false, solid_ids_set_ = false;
    std::vector<State> states_;
    std::optional<bool> has_vel_, has_acc_;  // fixed by the first state
    std::optional<ResultBlock> solid_results_, shell_results_;
};

}  // namespace morvik::d3plot
