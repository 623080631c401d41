#include "results/d3plot/block_layout.hpp"

#include <string>

#include "platform/checked_size.hpp"

namespace morvik::d3plot {

namespace {

Error field_absent_error() {
    return make_error(ErrorKind::NotFound, "that interface field is not present in this file");
}

}  // namespace

Error block_absent_error(StateBlock block) {
    return make_error(ErrorKind::NotFound, std::string("block ") + kStateBlockNames[static_cast<std::size_t>(block)] +
                                               " is not present in this d3plot");
}

std::optional<BlockLayout> block_layout(const ControlBlock& c, StateBlock block) {
    // These sums are parts of the state size, which was computed with
    // overflow checks, so none of them can wrap.
    const std::uint64_t cpn = c.coords_per_node;
    const std::uint64_t iu = c.iu != 0, iv = c.iv != 0, ia = c.ia != 0;
    const std::uint64_t displacement = 1 + c.nglbv;
    const std::uint64_t velocity = displacement + cpn * c.numnp * iu + c.numnp * (c.thermal_per_node + c.extra_per_node);
    const std::uint64_t acceleration = velocity + cpn * c.numnp * iv;
    const std::uint64_t node_end = acceleration + cpn * c.numnp * ia;
    const std::uint64_t solid = node_end + c.nel8 * c.solid_extra;
    const std::uint64_t thick = solid + c.nel8 * c.nv3d;
    const std::uint64_t beam = thick + c.nelt * c.nv3dt;
    const std::uint64_t shell = beam + c.nel2 * c.nv1d;

    std::optional<BlockLayout> out;
    switch (block) {
        case StateBlock::Displacement:
            if (iu && c.numnp != 0) out = BlockLayout{displacement, c.numnp, cpn};
            break;
        case StateBlock::Velocity:
            if (iv && c.numnp != 0) out = BlockLayout{velocity, c.numnp, cpn};
            break;
        case StateBlock::Acceleration:
            if (ia && c.numnp != 0) out = BlockLayout{acceleration, c.numnp, cpn};
            break;
        case StateBlock::Solid:
            if (c.nel8 != 0 && c.nv3d != 0) out = BlockLayout{solid, c.nel8, c.nv3d};
            break;
        case StateBlock::ThickShell:
            if (c.nelt != 0 && c.nv3dt != 0) out = BlockLayout{thick, c.nelt, c.nv3dt};
            break;
        case StateBlock::Beam:
            if (c.nel2 != 0 && c.nv1d != 0) out = BlockLayout{beam, c.nel2, c.nv1d};
            break;
        case StateBlock::Shell:
            if (c.shells_with_values() != 0 && c.nv2d != 0) out = BlockLayout{shell, c.shells_with_values(), c.nv2d};
            break;
    }
    if (out && out->offset + out->words() > c.state_words) {
        throw InternalError("d3plot block layout reaches past the state record");
    }
    return out;
}

Result<FieldSpan> interface_field_span(const ControlBlock& c, InterfaceField field) {
    if (!c.is_interface_force() || c.fsifor || c.nv2d == 0) return field_absent_error();
    // Field k starts after the counts of the fields before it.
    const auto k = static_cast<std::size_t>(field);
    CheckedSize start = 0;
    for (std::size_t i = 0; i < k; ++i) start += c.segment_counts[i];
    const std::uint64_t width = c.segment_counts[k];
    if (width == 0) return field_absent_error();
    const CheckedSize end = start + width;
    if (!end.ok() || end.value() > c.nv2d) {
        return make_error(ErrorKind::Parse, std::string("interface field ") + kInterfaceFieldNames[k] +
                                                  " reaches past the " + std::to_string(c.nv2d) +
                                                  " values of a segment (the field counts of the control "
                                                  "block add up to more)");
    }
    return FieldSpan{start.value(), width};
}

Result<FieldSpan> fsifor_field_span(const ControlBlock& c, FsiforField field) {
    const auto k = static_cast<std::uint64_t>(field);
    if (!c.fsifor || k >= c.nv2d) return field_absent_error();
    return FieldSpan{k, 1};
}

}  // namespace morvik::d3plot
