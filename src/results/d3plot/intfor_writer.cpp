/*
 * Collects the pieces of a single-precision interface-force file and checks and serialises them.
 * The pieces are node coordinates, four-node segments with ids, optional node ids, the per-segment
 * field layout and time states. create validates the coordinates, and the other setters may then
 * be called in any order. add_state checks a state's segment values against the segments and
 * fields of that moment, so checked_size checks every stored state again against the final layout.
 * assemble then writes the title, control words, coordinates, segments, numbering, states and an
 * end marker.
 */
#include "results/d3plot/intfor_writer.hpp"

#include "platform/checked_size.hpp"
#include "results/d3plot/numbering.hpp"
#include "results/d3plot/state_index.hpp"

namespace morvik::d3plot {

Result<IntforBuilder> IntforBuilder::create(Reals coords, std::uint64_t interfaces, std::string title) {
    // Coordinates come as x, y, z triples, so an empty array or a partial triple is refused.
    if (coords.count == 0 || coords.count % 3 != 0)
        return make_error(ErrorKind::Runtime, "node_coords length must be a non-zero multiple of 3");
    // The node count is written to a 32-bit control word, so it must not exceed kMaxWord.
    if (coords.count / 3 > kMaxWord)
        return make_error(ErrorKind::Overflow, std::to_string(coords.count / 3) + " nodes do not fit a 32-bit word");
    IntforBuilder b;
    b.coords_ = coords.to_float32();
    b.interfaces_ = interfaces;
    b.title_ = std::move(title);
    return b;
}

Result<void> IntforBuilder::add_segments(std::span<const std::int32_t> conn, std::uint64_t columns,
                                         std::span<const std::int32_t> ids) {
    // Only four columns are accepted; the row count is conn.size() / 4.
    if (columns != 4) return make_error(ErrorKind::Usage, "segment conn must have shape (M, 4)");
    const std::uint64_t rows = conn.size() / 4;
    if (rows > kMaxWord) return make_error(ErrorKind::Overflow, "segment numbers do not fit a 32-bit word");
    // Each segment takes 5 words, its 4 node numbers then its id, which is the layout assemble
    // writes directly from segments_.
    segments_.reserve(segments_.size() + rows * 5);
    for (std::uint64_t r = 0; r < rows; ++r) {
        segments_.insert(segments_.end(), conn.begin() + static_cast<std::ptrdiff_t>(r * 4),
                         conn.begin() + static_cast<std::ptrdiff_t>(r * 4 + 4));
        // Default ids count from 1 within this call, so two calls of 3 rows without ids give 1, 2,
        // 3, 1, 2, 3. The id is also kept in segment_ids_ for the numbering section.
        segments_.push_back(r < ids.size() ? ids[r] : static_cast<std::int32_t>(r + 1));
        segment_ids_.push_back(segments_.back());
    }
    return {};
}

void IntforBuilder::set_node_ids(std::vector<std::int32_t> ids) {
    node_ids_ = std::move(ids);
    // The flag makes checked_size compare the id count with numnp even when an empty vector was
    // given; without it an empty node_ids_ means no ids.
    node_ids_set_ = true;
}

Result<void> IntforBuilder::set_fields(std::array<std::uint64_t, 5> counts) {
    // The sum is accumulated in CheckedSize so an overflow is detected; on failure counts_ and the
    // mode are left unchanged.
    CheckedSize sum = 0;
    for (std::uint64_t c : counts) sum += c;
    if (!sum.ok())
        return make_error(ErrorKind::Overflow, "the five segment field counts add up to more than 2^64 - 1");
    counts_ = counts;
    // Setting explicit field counts leaves FSIFOR mode and clears its value count.
    fsifor_ = false;
    fsifor_values_ = 0;
    return {};
}

void IntforBuilder::set_fsifor(std::uint64_t n) {
    // The zeroed counts are what assemble writes to control words 59 to 63, and nv2d now returns n
    // rather than the sum of the counts.
    counts_ = {};
    fsifor_ = true;
    fsifor_values_ = n;
}

std::uint64_t IntforBuilder::nv2d() const {
    if (fsifor_) return fsifor_values_;
    std::uint64_t sum = 0;
    for (std::uint64_t c : counts_) sum += c;  // set_fields made sure the sum fits
    return sum;
}

Result<void> IntforBuilder::add_state(double time, Reals disp, Reals vel, Reals segment_values) {
    // A rejected time is returned as its own error.
    if (auto ok = check_state_time(time); !ok) return ok;
    // coords_ holds numnp * 3 floats, so disp and vel must each hold exactly that many values.
    const std::uint64_t expected = coords_.size();
    if (disp.count != expected || vel.count != expected) {
        return make_error(ErrorKind::Runtime, "disp/vel length must be numnp*3 (" + std::to_string(expected) + ")");
    }
    // Each state needs segments * nv2d values. For example, 10 segments with counts {1, 1, 0, 0,
    // 1} need 30, and a product past 64 bits is reported as "too many".
    const CheckedSize values = CheckedSize(segments_.size() / 5) * nv2d();
    if (!values.ok() || segment_values.count != values.value()) {
        return make_error(ErrorKind::Runtime,
                          "segment_values length " + std::to_string(segment_values.count) + " != n_segments*nv2d (" +
                              (values.ok() ? std::to_string(values.value()) : std::string("too many")) + ")");
    }
    // All three arrays are narrowed to float32 when stored.
    states_.push_back(State{time, disp.to_float32(), vel.to_float32(), segment_values.to_float32()});
    return {};
}

Result<std::uint64_t> IntforBuilder::checked_size() const {
    const std::uint64_t n = numnp(), segments = segments_.size() / 5;
    if (node_ids_set_ && node_ids_.size() != n) {
        return make_error(ErrorKind::Usage, "node_ids holds " + std::to_string(node_ids_.size()) +
                                                " ids but there are " + std::to_string(n) + " nodes");
    }
    // Each interface counts as two parts; the result goes to NUMMAT4 and NMMAT.
    const CheckedSize parts = CheckedSize(interfaces_) * 2;
    const std::uint64_t width = nv2d();
    const CheckedSize per_state_values = CheckedSize(segments) * width;
    // width and parts are later written to control words 33, 32 and 51, so each must fit kMaxWord.
    if (!parts.ok() || !per_state_values.ok() || width > kMaxWord || parts.value() > kMaxWord)
        return make_error(ErrorKind::Overflow, "the segment field counts or interfaces do not fit a 32-bit word");
    // Segments or fields changed after a state was added would shift every
    // later state: each state must hold what the file now announces.
    for (std::size_t i = 0; i < states_.size(); ++i) {
        if (states_[i].values.size() != per_state_values.value()) {
            return make_error(ErrorKind::Usage,
                              "state " + std::to_string(i) + " holds " + std::to_string(states_[i].values.size()) +
                                  " segment values but the segments and fields now need " +
                                  std::to_string(per_state_values.value()));
        }
    }
    // Segments are counted in the third slot, the one assemble fills with segment ids. The
    // numbering length becomes NARBS, so it too must fit a word.
    const Numbering numbering{n, 0, segments, parts.value()};
    if (numbering.words() > kMaxWord)
        return make_error(ErrorKind::Overflow, "the user numbering does not fit a 32-bit control word");
    // Per state: 1 time word, then 6 words per node (3 displacements, 3 velocities), then the
    // segment values.
    const CheckedSize per_state = CheckedSize(1) + CheckedSize(n) * 6 + per_state_values;
    // Total words: 64 control words (title included), 3 per node, 5 per segment, the numbering,
    // all states and 1 end marker. For 2 nodes, 1 segment and no states this is 64 + 6 + 5 +
    // numbering + 1. Bytes are words * 4 because every word is single precision.
    const CheckedSize words = CheckedSize(64) + CheckedSize(n) * 3 + CheckedSize(segments) * 5 + numbering.words() +
                              per_state * states_.size() + 1;
    const CheckedSize bytes = words * 4;
    if (!bytes.ok()) return make_error(ErrorKind::Overflow, "the intfor file would be larger than 2^64 bytes");
    return bytes.value();
}

FilePieces IntforBuilder::assemble() const {
    // Uses the same counts checked_size verifies, without checking them again.
    const std::uint64_t n = numnp(), segments = segments_.size() / 5, parts = interfaces_ * 2;
    const std::uint64_t width = nv2d();
    // The segment ids stand in the shell-id slot of the numbering.
    const Numbering numbering{n, 0, segments, parts, node_ids_, {}, segment_ids_, {}};

    // Indices are word positions in the file, words 0 to 9 being the title; every word not set
    // below stays 0.
    std::int64_t control[64] = {};
    control[11] = 4;  // FILETYPE: interface force
    control[15] = 4;  // NDIM
    control[16] = static_cast<std::int64_t>(n);
    control[17] = 6;  // ICODE
    control[20] = 1;  // IU
    control[21] = 1;  // IV
    control[31] = static_cast<std::int64_t>(segments);
    control[32] = static_cast<std::int64_t>(parts);  // NUMMAT4
    // A negative NV2D marks FSIFOR mode; its magnitude is still the number of values per segment.
    control[33] = fsifor_ ? -static_cast<std::int64_t>(width) : static_cast<std::int64_t>(width);
    control[39] = static_cast<std::int64_t>(numbering.words());  // NARBS
    control[51] = static_cast<std::int64_t>(parts);              // NMMAT
    // Words 59 to 63 carry the five field counts, all zero in FSIFOR mode.
    for (std::size_t k = 0; k < 5; ++k) control[59 + k] = static_cast<std::int64_t>(counts_[k]);

    FilePieces out;
    write_title(out, title_);
    // Words 10 to 63 follow the title in control-array order.
    for (std::size_t k = 10; k < 64; ++k) out.integer(control[k]);
    out.reals(coords_);
    out.integers(segments_);
    numbering.write(out);
    for (const State& s : states_) {
        out.real(s.time);
        out.reals(s.disp);
        out.reals(s.vel);
        out.reals(s.values);
    }
    // The marker after the last state ends the state sequence.
    out.real(kEndOfStates);
    return out;
}

}  // namespace morvik::d3plot
