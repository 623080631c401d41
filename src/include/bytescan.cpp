// The include tree's scanner: finds include statements by looking only at
// keyword lines, without splitting the file into blocks.
#include <cstring>

#include "include/include.hpp"
#include "platform/pool.hpp"

namespace morvik {

void scan_includes_range(std::string_view bytes, std::size_t begin, std::size_t end, std::vector<IncludeRef>& out) {
    const char* data = bytes.data();
    std::size_t pos = begin;
    while (pos < end) {
        const void* hit = std::memchr(data + pos, '*', end - pos);
        if (!hit) break;
        std::size_t star = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        pos = star + 1;
        if (star != 0 && data[star - 1] != '\n') continue;
        const void* nl = std::memchr(data + star, '\n', bytes.size() - star);
        std::size_t line_end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) : bytes.size();
        std::optional<IncludeKind> kind = classify_include_line(bytes.substr(star, line_end - star));
        // Nothing inside a keyword line can start another one.
        pos = line_end;
        if (!kind) continue;
        std::size_t card = nl ? line_end + 1 : bytes.size();
        std::optional<std::string> name = read_include_name(bytes, card);
        if (!name) continue;
        out.push_back(IncludeRef{std::move(*name), *kind, {}, {}});
    }
}

std::vector<std::size_t> include_scan_cuts(std::string_view bytes, std::size_t parts) {
    std::vector<std::size_t> starts{0};
    const std::size_t size = bytes.size();
    if (parts < 1) parts = 1;
    for (std::size_t k = 1; k < parts; ++k) {
        // size * k / parts without overflow for any file size.
        std::size_t target = static_cast<std::size_t>((static_cast<unsigned __int128>(size) * k) / parts);
        if (target >= size) break;
        const void* nl = std::memchr(bytes.data() + target, '\n', size - target);
        if (!nl) break;
        std::size_t cut = static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data()) + 1;
        if (cut >= size || cut <= starts.back()) continue;
        starts.push_back(cut);
    }
    return starts;
}

std::vector<IncludeRef> scan_includes_bytes(std::string_view bytes, const ByteScanOptions& options) {
    std::vector<IncludeRef> out;
    if (bytes.size() < options.parallel_from || bytes.empty()) {
        scan_includes_range(bytes, 0, bytes.size(), out);
        return out;
    }
    // Every cut follows a line feed, so a '*' at a chunk's first byte is a
    // keyword line; names are read from the whole file and may run past the
    // chunk. Concatenated in file order, the chunks give the sequential scan.
    std::vector<std::size_t> starts =
        include_scan_cuts(bytes, options.parts != 0 ? options.parts : pool::concurrency());
    std::vector<std::vector<IncludeRef>> parts(starts.size());
    pool::for_each_index(starts.size(), [&](std::size_t i) {
        std::size_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
        scan_includes_range(bytes, starts[i], end, parts[i]);
    });
    for (auto& part : parts) {
        for (auto& ref : part) out.push_back(std::move(ref));
    }
    return out;
}

}  // namespace morvik
