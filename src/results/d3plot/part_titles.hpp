// The part-title section that solvers write after the geometry of the first
// file, closed by an end marker: the time word where a first state would
// start reads -999999.0, then the section type 90001, the number of titles
// and, per title, the part id and 72 bytes of text (19 words). A second
// title of the run (type 90000, 18 words) may follow.
#pragma once

#include <cstdint>
#include <optional>

#include "results/d3plot/control_block.hpp"

namespace morvik::d3plot {

struct PartTitles {
    std::uint64_t first = 0;  // word of the first record (its id)
    std::uint64_t count = 0;
    static constexpr std::uint64_t kRecordWords = 19;
    static constexpr std::uint64_t kTextWords = 18;
};

// nullopt when the first file has no such section, or when its records run
// past the end of the file. Single precision only: the text of a title is
// 72 bytes in 4-byte words.
std::optional<PartTitles> find_part_titles(const ControlBlock& control, FileView first);

}  // namespace morvik::d3plot
