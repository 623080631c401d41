// The control block a D3plotWriter writes: every count and output flag
// composed from what the caller gave (element counts, named result arrays
// and their shapes, raw result blocks) and what the caller declared
// (MAXINT, NEIPH, NEIPS, NEIPB, IOSHL, ISTRN). The result is decoded by the
// same code that reads files, so the writer places every named array where
// the reader will look for it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "results/d3plot/control_block.hpp"

namespace morvik::d3plot {

// Settings of *DATABASE_EXTENT_BINARY the caller states; each given value is
// written and the arrays are checked against it.
struct DeclaredLayout {
    std::optional<std::int64_t> maxint;  // layers, and in its sign the deletion words
    std::optional<std::uint64_t> neiph, neips, neipb;
    std::optional<std::array<std::int64_t, 4>> ioshl;
    std::optional<bool> istrn;
    std::optional<std::uint64_t> nmmat;  // parts, when more than the largest part number elements use
};

struct WriterContents {
    unsigned word_size = 4;
    std::uint64_t nodes = 0, solids = 0, thick_shells = 0, beams = 0, shells = 0;
    std::uint64_t parts = 0;                      // NMMAT: the largest part number
    std::array<std::uint64_t, 4> part_counts{};   // NUMMAT8, NUMMATT, NUMMAT2, NUMMAT4: parts each kind uses
    std::optional<std::uint64_t> rigid_shells;    // NUMRBE when part material types are written (NDIM 5)
    bool velocities = false, accelerations = false;
    std::uint64_t numbering_words = 0;            // NARBS
    // Named state arrays: one state's shape each.
    std::map<std::string, std::vector<std::uint64_t>, std::less<>> arrays;
    std::optional<std::uint64_t> raw_solid_values, raw_shell_values;  // NV3D, NV2D of raw blocks
    DeclaredLayout declared;
};

struct WrittenLayout {
    ControlBlock control;        // as the reader decodes the written words
    std::array<std::int64_t, 64> words{};  // control words 0-63 (the title's words left 0)
    std::vector<std::int64_t> extended;    // words from 64 on (EXTRA of them)
};

// "unsupported ..." and "... but ..." errors name the array or word at fault.
Result<WrittenLayout> compose_layout(const WriterContents& contents);

}  // namespace morvik::d3plot
