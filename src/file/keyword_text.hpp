// One opened keyword file: its bytes as read, the spans of its keyword
// blocks, and pending whole-block replacements.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "file/line_edits.hpp"
#include "file/line_index.hpp"
#include "parser/card_format.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "platform/hashing.hpp"

namespace morvik {

struct BlockSpan {
    std::uint64_t start;               // first byte, with attached comments
    std::uint64_t end;                 // next block's start, or file length
    std::uint64_t keyword_line_start;  // the '*' of the keyword line
    std::uint64_t body_start;          // just past the keyword line's LF
    CardFormat card_format;            // the file's, or the keyword line's own ('+' / ' -')
};

using BlockEdits = HashMap<std::uint64_t, std::string>;

struct KeywordText {
    SourceBytes source;
    std::string path;
    std::vector<BlockSpan> blocks;
    BlockEdits edits;       // whole blocks replaced (set_keyword)
    LineEdits line_edits;   // single lines replaced (field writes); a replaced block ignores them
    // Where the card lines of each block are, built per block when asked;
    // shared by copies of the text (their bytes are the same).
    std::shared_ptr<LineIndex> line_index = std::make_shared<LineIndex>();

    bool edited() const { return !edits.empty() || !line_edits.empty(); }

    std::string_view bytes() const { return source.view(); }
};

// Splits bytes into blocks (keyword lines, long-format detection, comment
// attachment). Pure: used on maps, buffers and test strings alike.
// When the scan for keyword lines is split across the pool. Tests lower
// both to cut tiny inputs into pieces of a few bytes.
struct SplitOptions {
    std::size_t parallel_from = std::size_t{8} << 20;  // smaller inputs are scanned in one piece
    std::size_t pieces = 0;                            // pieces to cut; 0: four per pool thread
};

std::vector<BlockSpan> split_blocks(std::string_view bytes, const SplitOptions& options = {});

// Opens, maps and splits a file. I/O errors carry the OS text; a file whose
// start holds a NUL byte is refused with not_a_keyword_file (text_probe.hpp).
Result<KeywordText> open_keyword_text(const std::string& path, FileKinds kinds = FileKinds::Any);
KeywordText keyword_text_from_source(SourceBytes source, std::string path);

// The keyword name as written (without '*'), raw bytes; empty if no name.
std::string_view block_name_bytes(std::string_view bytes, const BlockSpan& span);
// The name decoded: invalid UTF-8 gives the empty text.
std::string block_name(std::string_view bytes, const BlockSpan& span);
std::vector<std::string> block_options(std::string_view bytes, const BlockSpan& span);
std::string_view block_body(std::string_view bytes, const BlockSpan& span);

// The file with pending edits spliced in. The sized form lets a caller
// reassemble straight into memory it owns (one copy, no temporary).
std::string reassemble(const KeywordText& text);
std::size_t reassembled_size(const KeywordText& text);
void reassemble_into(const KeywordText& text, char* out);

// Upper-cased, one trailing _TITLE then one trailing _ID removed.
std::string canonical_base(std::string_view name);

}  // namespace morvik
