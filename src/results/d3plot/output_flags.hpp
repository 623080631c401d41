// What the solver was asked to write for each element (the settings of
// *DATABASE_EXTENT_BINARY as the control block records them) and the number
// of values per element they make. The reader derives element layouts from
// these flags and checks them against NV3D, NV3DT, NV1D and NV2D; the writer
// composes those counts from the same flags, so both sides agree by
// construction.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/error.hpp"
#include "results/d3plot/control_block.hpp"

namespace morvik::d3plot {

// MAXINT carries two things: the number of shell and thick-shell layers
// (integration points through the thickness) and, in its sign, whether each
// state ends with deletion words (one per node from -1 to -9999, one per
// element from -10000 down).
enum class Deletion : std::uint8_t { None, Nodes, Elements };
std::uint64_t layers_of(std::int64_t maxint);
Deletion deletion_of(std::int64_t maxint);
// The MAXINT word for `layers` layers and `deletion` words.
std::int64_t maxint_word(std::uint64_t layers, Deletion deletion);

struct OutputFlags {
    std::uint64_t layers = 0;        // shell and thick-shell layers
    bool stress = false;             // IOSHL(1) = 1000: 6 stresses per layer of shells and thick shells
    bool plastic_strain = false;     // IOSHL(2) = 1000: effective plastic strain per layer
    bool forces = false;             // IOSHL(3) = 1000: 8 force and moment resultants per shell
    bool thickness_energy = false;   // IOSHL(4) = 1000: thickness, 2 element values and internal energy
    bool solid_stress = false;       // IOSHL(1) = 999 or 1000: 6 stresses per solid integration point
    bool solid_plastic_strain = false;  // IOSHL(2) = 999 or 1000
    std::uint64_t neiph = 0;         // history values per solid integration point (strains included)
    std::uint64_t neips = 0;         // history values per shell or thick-shell layer
    std::uint64_t neipb = 0;         // history values per beam integration point
    bool strain = false;             // ISTRN: strain tensors (shells: lower and upper surface)
};

// Per-element counts the flags imply.
std::uint64_t shell_values(const OutputFlags& f);
std::uint64_t thick_shell_values(const OutputFlags& f);
std::uint64_t solid_values_per_point(const OutputFlags& f);
// 6 resultants, 5 values per integration point, and NEIPB history values
// for each integration point and 3 more.
std::uint64_t beam_values(std::uint64_t points, std::uint64_t neipb);

// The flags of an opened file. ISTRN is the fifth digit of IDTDT when IDTDT
// is 100 or more (the solver writes it there since it also writes tensors
// there); before that it is not stored and is 1 where the shell (else the
// thick-shell) values hold more than one value beyond the rest. An IOSHL
// word other than 0, 999 or 1000 is refused, naming the word.
Result<OutputFlags> output_flags(const ControlBlock& c);

// A word whose value the reader does not know how to lay out: "unsupported
// d3plot layout: {word} {value} ({why})". Every refusal of a layout goes
// through here, so all of them read alike.
Error unsupported_layout(const std::string& word, std::int64_t value, const std::string& why);

// Control words that decide where states lie, checked when a family is
// opened: a value the reader does not know would misplace every state, so
// the family is refused rather than read as something else.
Result<void> check_state_layout(const ControlBlock& c);

}  // namespace morvik::d3plot
