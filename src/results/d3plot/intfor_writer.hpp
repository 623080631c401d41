// IntforWriter's native state: a single-precision interface-force (intfor)
// or FSIFOR file built from node coordinates, contact segments, and states
// of node motion with per-segment values, serialised whole.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "results/d3plot/file_pieces.hpp"
#include "results/d3plot/reals.hpp"

namespace morvik::d3plot {

class IntforBuilder {
public:
    // "node_coords length must be a non-zero multiple of 3" otherwise.
    static Result<IntforBuilder> create(Reals coords, std::uint64_t interfaces, std::string title);

    std::uint64_t numnp() const { return coords_.size() / 3; }

    // Rows of 4 node numbers; segment id ids[i] while there is one, else
    // i + 1 counting the rows of this call.
    Result<void> add_segments(std::span<const std::int32_t> conn, std::uint64_t columns,
                              std::span<const std::int32_t> ids);
    void set_node_ids(std::vector<std::int32_t> ids);
    // Wear, Pressure, Shear, Force, Gap values per segment; leaves FSIFOR
    // mode. Counts whose sum does not fit 64 bits are refused (Overflow)
    // and nothing changes, so nv2d is always exact.
    Result<void> set_fields(std::array<std::uint64_t, 5> counts);
    // n FSIFOR values per segment; the five counts become 0.
    void set_fsifor(std::uint64_t n);
    std::uint64_t nv2d() const;

    Result<void> add_state(double time, Reals disp, Reals vel, Reals segment_values);

    // The file's size once every check passed (node ids as many as the
    // nodes, every state's segment values as many as the segments and
    // fields now need, counts within 32-bit words).
    Result<std::uint64_t> checked_size() const;
    FilePieces assemble() const;

private:
    struct State {
        double time = 0.0;
        std::vector<float> disp, vel, values;
    };

    std::vector<float> coords_;
    std::string title_;
    std::uint64_t interfaces_ = 0;
    std::vector<std::int32_t> segments_;  // 5 words per segment: 4 nodes, id
    std::vector<std::int32_t> segment_ids_;
    std::vector<std::int32_t> node_ids_;
    bool node_ids_set_ = false;
    std::array<std::uint64_t, 5> counts_{};
    bool fsifor_ = false;
    std::uint64_t fsifor_values_ = 0;
    std::vector<State> states_;
};

}  // namespace morvik::d3plot
