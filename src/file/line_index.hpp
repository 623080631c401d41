// Where the lines of a keyword text are, found when first asked, for any
// number of threads (the first that needs a table builds it):
//   - the line number of any byte of the file as read from disk (pending
//     edits never count): the count of line feeds before every checkpoint,
//     a fixed stride of bytes apart, made in one pass over the file; a
//     look-up counts from the checkpoint before it, so it costs at most a
//     stride of bytes wherever it falls (a finding at the end of a mesh
//     block of millions of lines costs no more than one at its start), and
//     the table takes 8 bytes per stride (2 MB for a file of 1 GB);
//   - the card lines of a block, per block: a row of a block
//     (File.set_field) is one look-up, however many rows are asked for.
// LineCursor numbers places visited in order for the cost of the bytes it
// steps over.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace morvik {

struct KeywordText;

// How line numbers are indexed. Tests shrink both to cross them with a few
// bytes.
struct LineNumbering {
    std::size_t stride = 4096;                         // bytes between checkpoints
    std::size_t parallel_from = std::size_t{8} << 20;  // smaller files are counted in one piece
};

class LineIndex {
public:
    // A card line: its content's offsets in the file (no line ending).
    struct Line {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
    };

    explicit LineIndex(LineNumbering numbering = {});
    LineIndex(const LineIndex&) = delete;
    LineIndex& operator=(const LineIndex&) = delete;
    ~LineIndex();

    // The 1-based line of `text` holding byte `offset` (an offset past the
    // end: the line after the last line feed).
    std::uint64_t line_of(const KeywordText& text, std::uint64_t offset) const;

    std::size_t stride() const { return numbering_.stride; }

    // The card lines of block `block` of `text` as raw cards count them
    // (for_each_raw_card_line: blank lines inside the body are cards).
    const std::vector<Line>& card_lines(const KeywordText& text, std::size_t block) const;

private:
    const std::vector<std::uint64_t>& checkpoints(std::string_view bytes) const;

    LineNumbering numbering_;
    // Line feeds before byte k * stride, for every k up to the file's end.
    mutable std::once_flag counted_;
    mutable std::vector<std::uint64_t> feeds_before_;

    mutable std::mutex mutex_;  // guards the growth of tables_
    mutable std::vector<std::atomic<const std::vector<Line>*>> tables_;
};

// Line numbers of places of one text asked mostly in order (findings sorted
// by offset): a step forward within the stride it stands in counts the bytes
// stepped over, any other step is a look-up in the text's index. Walking a
// block of N places costs at most the block's bytes plus N strides, never a
// count from the block's or the file's start per place.
class LineCursor {
public:
    explicit LineCursor(const KeywordText& text);

    std::uint64_t line_of(std::uint64_t offset);

private:
    const KeywordText* text_;
    std::uint64_t at_ = 0;
    std::uint64_t line_ = 0;  // the line of at_; 0 before the first look-up
};

// The 1-based line holding byte `offset` of `text` (LineIndex::line_of).
std::uint64_t line_of(const KeywordText& text, std::uint64_t offset);

}  // namespace morvik
