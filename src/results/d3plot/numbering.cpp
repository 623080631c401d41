#include "results/d3plot/numbering.hpp"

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
               h = static_cast<std::int64_t>(shells), m = static_cast<std::int64_t>(parts);
    const std::int64_t header[16] = {-1,    n + 1,         n + s + 1,         n + s + 1, n + s + h + 1, n, s, 0, h, 0,
                                     n + s + h + 1 + m, n + s + h + 1, n + s + h + 1 + 2 * m, m,      0, m};
    for (std::int64_t w : header) out.integer(w);
    ids_or_count(out, node_ids, nodes);
    ids_or_count(out, solid_ids, solids);
    ids_or_count(out, shell_ids, shells);
    for (int copy = 0; copy < 2; ++copy) {
        for (std::uint64_t i = 0; i < parts; ++i)
            out.integer(i < part_ids.size() ? part_ids[i] : static_cast<std::int64_t>(i + 1));
    }
    for (std::uint64_t i = 1; i <= parts; ++i) out.integer(static_cast<std::int64_t>(i));
}

void write_title(FilePieces& out, const std::string& title) {
    char text[40];
    std::memset(text, ' ', sizeof text);
    std::memcpy(text, title.data(), title.size() < sizeof text ? title.size() : sizeof text);
    out.bytes(text, sizeof text);
}

}  // namespace morvik::d3plot
