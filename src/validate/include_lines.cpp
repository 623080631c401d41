#include "validate/include_lines.hpp"

#include "include/include.hpp"

namespace morvik {

IncludeLines::IncludeLines(const DeckModel& deck)
    : deck_(deck), blocks_(deck.file_count()), scanned_(deck.file_count(), 0), ordinal_(deck.includes.size(), 0) {
    std::vector<std::size_t> seen(deck.file_count(), 0);
    for (std::size_t i = 0; i < deck.includes.size(); ++i) {
        const std::size_t f = deck.includes[i].file;
        if (f < seen.size()) ordinal_[i] = seen[f]++;
    }
}

std::uint64_t IncludeLines::line_of(std::size_t index) {
    const std::size_t f = deck_.includes[index].file;
    if (f >= blocks_.size()) return 0;
    if (!scanned_[f]) {
        // The same test the deck's include scan applies to each block.
        const KeywordText& text = deck_.file(f);
        const std::string_view bytes = text.bytes();
        for (std::size_t b = 0; b < text.blocks.size(); ++b) {
            const BlockSpan& span = text.blocks[b];
            const std::string_view line = bytes.substr(span.keyword_line_start, span.body_start - span.keyword_line_start);
            if (!classify_include_line(line)) continue;
            if (read_include_name(block_body(bytes, span), 0)) blocks_[f].push_back(b);
        }
        scanned_[f] = 1;
    }
    const std::size_t k = ordinal_[index];
    return k < blocks_[f].size() ? deck_.block_line(f, blocks_[f][k]) : 0;
}

}  // namespace morvik
