// The user-numbering section as both writers produce it, and the pieces of
// a written control block they share.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "results/d3plot/file_pieces.hpp"

namespace morvik::d3plot {

// N nodes, S solids, B beams, H shells (or segments), T thick shells and M
// parts: a 16-word header (NSORT = -1, so readers take the long header), the
// node, solid, beam, shell and thick-shell ids (1 ... count where a list is
// empty), then the M part ids (entry i from `part_ids` while it has one, else
// i + 1) twice, as the solver writes them, and the part cross reference
// 1 ... M.
struct Numbering {
    std::uint64_t nodes = 0;
    std::uint64_t solids = 0;
    std::uint64_t shells = 0;
    std::uint64_t parts = 0;
    std::span<const std::int32_t> node_ids;
    std::span<const std::int32_t> solid_ids;
    std::span<const std::int32_t> shell_ids;
    std::span<const std::int32_t> part_ids;
    std::uint64_t beams = 0;
    std::uint64_t thick_shells = 0;
    std::span<const std::int32_t> beam_ids;
    std::span<const std::int32_t> thick_shell_ids;

    std::uint64_t words() const { return 16 + nodes + solids + beams + shells + thick_shells + 3 * parts; }
    void write(FilePieces& out) const;
};

// Words 0-9: the first 40 bytes of the UTF-8 title (80 in double
// precision), padded with spaces.
void write_title(FilePieces& out, const std::string& title);

// Largest value that fits a 32-bit word (control words, counts, ids).
inline constexpr std::uint64_t kMaxWord = 0x7fffffff;

}  // namespace morvik::d3plot
