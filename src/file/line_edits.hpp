// Pending edits of single card lines of one file: each replaces the content
// of one line of the file as read (the bytes before its line ending), kept by
// the line's offset. Field writes store their lines here: a hundred thousand
// writes over one large block cost a hundred thousand lines, never a copy of
// the block per write, and the edited file is assembled in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hashing.hpp"

namespace morvik {

class LineEdits {
public:
    bool empty() const { return lines_.empty(); }
    std::size_t size() const { return lines_.size(); }

    // The content of the line at [start, end) of `bytes`: its replacement if
    // it has one, else the bytes.
    std::string_view current(std::string_view bytes, std::uint64_t start, std::uint64_t end) const;

    // Replaces the content of the line at [start, end) (an earlier
    // replacement of the same line included).
    void set(std::uint64_t start, std::uint64_t end, std::string content);

    // The text of `bytes` with the replacements in place of their lines.
    std::size_t assembled_size(std::string_view bytes) const;
    // Writes assembled_size bytes to out. [from, to) limits the output to a
    // range of `bytes` (a block), both at line boundaries of the edits.
    void assemble_into(std::string_view bytes, char* out) const;
    void assemble_range_into(std::string_view bytes, std::uint64_t from, std::uint64_t to, char* out) const;
    std::size_t assembled_range_size(std::string_view bytes, std::uint64_t from, std::uint64_t to) const;

private:
    struct Line {
        std::uint64_t end = 0;
        std::string content;
    };
    // The starts of the edited lines in order, sorted when asked for.
    const std::vector<std::uint64_t>& order() const;

    HashMap<std::uint64_t, Line> lines_;
    mutable std::vector<std::uint64_t> order_;
    mutable bool sorted_ = true;
};

}  // namespace morvik
