#include "results/d3plot/numbering.hpp"

#include <algorithm>
#include <cstring>

namespace morvik::d3plot {

namespace {

void ids_or_count(FilePieces& out, std::span<const std::int32_t> ids, std::uint64_t count) {
    if (!ids.empty()) {
        out.integers(ids);
        return;
    }
    for (std::uint64_t i = 1; i <= count; ++i) out.integer(static_cast<std::int64_t>(i));
}

}  // namespace

void Numbering::write(FilePieces& out) const {
    const auto n = static_cast<std::int64_t>(nodes), s = static_cast<std::int64_t>(solids),
               b = static_cast<std::int64_t>(beams), h = static_cast<std::int64_t>(shells),
               t = static_cast<std::int64_t>(thick_shells), m = static_cast<std::int64_t>(parts);
    // Where each id list starts (counting words from 1 after the header),
    // then the counts, then the places and count of the part lists.
    const std::int64_t parts_at = n + s + b + h + t + 1;
    const std::int64_t header[16] = {-1, n + 1, n + s + 1, n + s + b + 1, n + s + b + h + 1, n, s, b, h, t,
                                     parts_at + m, parts_at, parts_at + 2 * m, m, 0, m};
    for (std::int64_t w : header) out.integer(w);
    ids_or_count(out, node_ids, nodes);
    ids_or_count(out, solid_ids, solids);
    ids_or_count(out, beam_ids, beams);
    ids_or_count(out, shell_ids, shells);
    ids_or_count(out, thick_shell_ids, thick_shells);
    for (int copy = 0; copy < 2; ++copy) {
        for (std::uint64_t i = 0; i < parts; ++i)
            out.integer(i < part_ids.size() ? part_ids[i] : static_cast<std::int64_t>(i + 1));
    }
    for (std::uint64_t i = 1; i <= parts; ++i) out.integer(static_cast<std::int64_t>(i));
}

void write_title(FilePieces& out, const std::string& title) {
    // Ten words: 40 bytes, or 80 in double precision.
    std::string text = title.substr(0, std::min<std::size_t>(title.size(), 10 * out.word_size()));
    text.resize(10 * out.word_size(), ' ');
    out.bytes(text.data(), text.size());
}

}  // namespace morvik::d3plot
