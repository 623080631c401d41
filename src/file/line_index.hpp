// Where the card lines of a keyword text are, found once per block when first
// asked: a row of a block (File.set_field) is one look-up, however many rows
// are asked for. Any number of threads may ask; a block's table is built by
// the first that needs it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace morvik {

struct KeywordText;

class LineIndex {
public:
    // A card line: its content's offsets in the file (no line ending).
    struct Line {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
    };

    LineIndex() = default;
    LineIndex(const LineIndex&) = delete;
    LineIndex& operator=(const LineIndex&) = delete;
    ~LineIndex();

    // The card lines of block `block` of `text` as raw cards count them
    // (for_each_raw_card_line: blank lines inside the body are cards).
    const std::vector<Line>& card_lines(const KeywordText& text, std::size_t block) const;

private:
    mutable std::mutex mutex_;  // guards the growth of tables_
    mutable std::vector<std::atomic<const std::vector<Line>*>> tables_;
};

}  // namespace morvik
