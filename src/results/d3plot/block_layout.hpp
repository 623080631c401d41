// Where each result block lies in a state record, and where each segment
// field lies in a row of an interface-force file's segment block.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/error.hpp"
#include "results/d3plot/control_block.hpp"

namespace morvik::d3plot {

enum class StateBlock : std::uint8_t { Displacement, Velocity, Acceleration, Solid, ThickShell, Beam, Shell };
inline constexpr std::array<const char*, 7> kStateBlockNames = {
    "Displacement", "Velocity", "Acceleration", "Solid", "ThickShell", "Beam", "Shell"};

enum class InterfaceField : std::uint8_t { Wear, Pressure, Shear, Force, Gap };
inline constexpr std::array<const char*, 5> kInterfaceFieldNames = {"Wear", "Pressure", "Shear", "Force", "Gap"};

enum class FsiforField : std::uint8_t {
    Pressure, ForceX, ForceY, ForceZ, RelativeVelocity, VelocityX, VelocityY, VelocityZ
};
inline constexpr std::array<const char*, 8> kFsiforFieldNames = {
    "Pressure", "ForceX", "ForceY", "ForceZ", "RelativeVelocity", "VelocityX", "VelocityY", "VelocityZ"};

// One block of a state record: its offset in words from the start of the
// record, the number of entities and the values per entity. Blocks are
// contiguous: count * values words from the offset.
struct BlockLayout {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    std::uint64_t values = 0;

    std::uint64_t words() const { return count * values; }
};

// nullopt when the database does not hold the block. Every present block
// lies inside the state record (its end is at most the state size).
std::optional<BlockLayout> block_layout(const ControlBlock& control, StateBlock block);

// A segment field's place in a row of the segment (Shell) block.
struct FieldSpan {
    std::uint64_t start = 0;
    std::uint64_t width = 0;
};

// Interface fields exist only in interface-force files (FILETYPE 4) with a
// positive NV2D; FSIFOR fields only where NV2D is negative. An absent field is
// a NotFound error; counts that reach past the row are a Runtime error.
Result<FieldSpan> interface_field_span(const ControlBlock& control, InterfaceField field);
Result<FieldSpan> fsifor_field_span(const ControlBlock& control, FsiforField field);

Error block_absent_error(StateBlock block);

}  // namespace morvik::d3plot
