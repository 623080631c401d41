#include "file/keyword_text.hpp"

#include <cstring>

#include "file/text_probe.hpp"
#include "parser/ascii.hpp"
#include "platform/assert.hpp"
#include "platform/pool.hpp"
#include "platform/utf8.hpp"

namespace morvik {

namespace {

inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Keyword lines start with '*' at the file start or right after a LF.
// Searching for '*' (rare in data) is far cheaper than visiting every line.
// Appends the keyword line starts within [from, to) to `out`.
void keyword_line_starts_in(std::string_view bytes, std::size_t from, std::size_t to,
                            std::vector<std::uint64_t>& out) {
    const char* base = bytes.data();
    const char* p = base + from;
    const char* end = base + to;
    while (p < end) {
        const char* star = static_cast<const char*>(std::memchr(p, '*', static_cast<std::size_t>(end - p)));
        if (!star) break;
        if (star == base || star[-1] == '\n') out.push_back(static_cast<std::uint64_t>(star - base));
        p = star + 1;
    }
}

// Large inputs are scanned in pieces on the pool. The scan is the first
// pass over a mapped file, so the pieces also share the cost of mapping its
// pages (a fault per few pages where the page cache holds small pages).
std::vector<std::uint64_t> keyword_line_starts(std::string_view bytes, const SplitOptions& options) {
    std::vector<std::uint64_t> out;
    const std::size_t n = bytes.size();
    const std::size_t pieces = options.pieces != 0 ? options.pieces : pool::concurrency() * 4;
    if (n < options.parallel_from || pieces < 2 || n < pieces) {
        keyword_line_starts_in(bytes, 0, n, out);
        return out;
    }
    // Cut anywhere: whether a '*' starts a line depends on the byte before
    // it, which every piece reads from the whole file.
    std::vector<std::vector<std::uint64_t>> found(pieces);
    pool::for_each_index(pieces, [&](std::size_t i) {
        keyword_line_starts_in(bytes, n * i / pieces, n * (i + 1) / pieces, found[i]);
    });
    std::size_t total = 0;
    for (const auto& f : found) total += f.size();
    out.reserve(total);
    for (const auto& f : found) out.insert(out.end(), f.begin(), f.end());
    return out;
}

std::string_view line_from(std::string_view bytes, std::uint64_t at) {
    const char* p = bytes.data() + at;
    const void* nl = std::memchr(p, '\n', bytes.size() - at);
    std::size_t len = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) : bytes.size() - at;
    return std::string_view(p, len);
}

// A *KEYWORD line that declares LONG=S or LONG=Y (blanks allowed around '=').
bool declares_long_format(std::string_view line) {
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (line.size() < 8 || !ascii_iequals(line.substr(1, 7), "KEYWORD")) return false;
    for (std::size_t i = 0; i + 4 <= line.size(); ++i) {
        if (!ascii_iequals(line.substr(i, 4), "LONG")) continue;
        // Only the first LONG of the line decides.
        std::size_t j = i + 4;
        while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
        if (j >= line.size() || line[j] != '=') return false;
        ++j;
        while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
        return j < line.size() && (ascii_upper(line[j]) == 'S' || ascii_upper(line[j]) == 'Y');
    }
    return false;
}

// The card format of one block: the file's, unless its keyword line asks for
// another. A keyword line that ends in '+' ("*NODE +", "*NODE+") reads that
// keyword in long format; one that ends in a separate '-' word reads it in
// standard format inside a long-format file.
CardFormat block_format(std::string_view keyword_line, CardFormat file_format) {
    while (!keyword_line.empty() && blank(keyword_line.back())) keyword_line.remove_suffix(1);
    if (keyword_line.size() < 2) return file_format;
    const char last = keyword_line.back();
    if (last == '+') return CardFormat::Long;
    const char before = keyword_line[keyword_line.size() - 2];
    if (last == '-' && (before == ' ' || before == '\t')) return CardFormat::Standard;
    return file_format;
}

// Moves a block's start up over the comment and blank lines right above its
// keyword line, so those lines travel with the keyword they describe.
std::uint64_t attached_start(std::string_view bytes, std::uint64_t keyword_line_start) {
    std::uint64_t start = keyword_line_start;
    while (start > 0) {
        // bytes[start - 1] is the LF ending the line above.
        std::uint64_t line_end = start - 1;
        std::uint64_t line_start = line_end;
        while (line_start > 0 && bytes[line_start - 1] != '\n') --line_start;
        std::uint64_t q = line_start;
        while (q < line_end && (bytes[q] == ' ' || bytes[q] == '\t')) ++q;
        bool is_blank = true;
        for (std::uint64_t k = q; k < line_end; ++k)
            if (!blank(bytes[k])) { is_blank = false; break; }
        bool is_comment = q < line_end && bytes[q] == '$';
        if (!is_blank && !is_comment) break;
        start = line_start;
    }
    return start;
}

}  // namespace

std::vector<BlockSpan> split_blocks(std::string_view bytes, const SplitOptions& options) {
    std::vector<std::uint64_t> starts = keyword_line_starts(bytes, options);
    std::vector<BlockSpan> blocks;
    if (starts.empty()) return blocks;

    CardFormat format = CardFormat::Standard;
    for (std::uint64_t s : starts) {
        if (declares_long_format(line_from(bytes, s))) {
            format = CardFormat::Long;
            break;
        }
    }

    blocks.resize(starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        blocks[i].keyword_line_start = starts[i];
        blocks[i].start = i == 0 ? 0 : attached_start(bytes, starts[i]);
        blocks[i].card_format = block_format(line_from(bytes, starts[i]), format);
    }
    const std::uint64_t size = bytes.size();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        BlockSpan& b = blocks[i];
        b.end = i + 1 < blocks.size() ? blocks[i + 1].start : size;
        const char* kl = bytes.data() + b.keyword_line_start;
        const void* nl = std::memchr(kl, '\n', b.end - b.keyword_line_start);
        b.body_start = nl ? static_cast<std::uint64_t>(static_cast<const char*>(nl) - bytes.data()) + 1 : b.end;
        MORVIK_ASSERT(b.start <= b.keyword_line_start && b.keyword_line_start < b.body_start &&
                          b.body_start <= b.end && b.end <= size,
                      "a block's spans lie in order within the file");
    }
    return blocks;
}

KeywordText keyword_text_from_source(SourceBytes source, std::string path) {
    KeywordText text;
    text.source = std::move(source);
    text.path = std::move(path);
    text.blocks = split_blocks(text.source.view());
    return text;
}

Result<KeywordText> open_keyword_text(const std::string& path, FileKinds kinds) {
    Result<SourceBytes> source = SourceBytes::open_file(path, kinds);
    if (!source) return std::move(source).error();
    if (!is_keyword_text(source->view())) return not_a_keyword_file(path);
    KeywordText text = keyword_text_from_source(std::move(source).value(), path);
    if (auto intact = text.source.intact(); !intact) return std::move(intact).error();
    return text;
}

std::string_view block_name_bytes(std::string_view bytes, const BlockSpan& span) {
    std::uint64_t p = span.keyword_line_start + 1;
    std::uint64_t e = p;
    while (e < span.body_start && !blank(bytes[e])) ++e;
    if (p > e) return {};
    return bytes.substr(p, e - p);
}

std::string block_name(std::string_view bytes, const BlockSpan& span) {
    std::string_view raw = block_name_bytes(bytes, span);
    if (!is_valid_utf8(raw)) return {};
    return std::string(raw);
}

std::vector<std::string> block_options(std::string_view bytes, const BlockSpan& span) {
    std::string_view line = bytes.substr(span.keyword_line_start, span.body_start - span.keyword_line_start);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (line.empty()) return {};
    if (line.front() == '*') line.remove_prefix(1);
    std::size_t gap = line.find_first_of(" \t");
    if (gap == std::string_view::npos) return {};
    std::string_view rest = line.substr(gap);
    if (!is_valid_utf8(rest)) return {};
    return split_unicode_whitespace(rest);
}

std::string_view block_body(std::string_view bytes, const BlockSpan& span) {
    return bytes.substr(span.body_start, span.end - span.body_start);
}

std::size_t reassembled_size(const KeywordText& text) {
    const std::string_view src = text.bytes();
    if (text.edits.empty()) return text.line_edits.assembled_size(src);
    std::size_t n = src.size();
    for (const auto& [index, replacement] : text.edits) {
        const BlockSpan& b = text.blocks[index];
        n = n - (b.end - b.start) + replacement.size();
    }
    if (!text.line_edits.empty()) {
        for (std::size_t i = 0; i < text.blocks.size(); ++i) {
            const BlockSpan& b = text.blocks[i];
            if (text.edits.find(i) == text.edits.end())
                n = n - (b.end - b.start) + text.line_edits.assembled_range_size(src, b.start, b.end);
        }
    }
    return n;
}

void reassemble_into(const KeywordText& text, char* out) {
    std::string_view src = text.bytes();
    if (text.blocks.empty() || text.edits.empty()) {
        // The blocks tile the file: with no block replaced, the file is its
        // bytes with the edited lines in place.
        if (!src.empty()) text.line_edits.assemble_into(src, out);
        return;
    }
    for (std::size_t i = 0; i < text.blocks.size(); ++i) {
        const BlockSpan& b = text.blocks[i];
        auto it = text.edits.find(i);
        if (it != text.edits.end()) {
            std::memcpy(out, it->second.data(), it->second.size());
            out += it->second.size();
        } else {
            text.line_edits.assemble_range_into(src, b.start, b.end, out);
            out += text.line_edits.assembled_range_size(src, b.start, b.end);
        }
    }
}

std::string reassemble(const KeywordText& text) {
    std::string out(reassembled_size(text), '\0');
    reassemble_into(text, out.data());
    return out;
}

std::string canonical_base(std::string_view name) {
    std::string s = ascii_upper_copy(name);
    if (s.size() >= 6 && s.compare(s.size() - 6, 6, "_TITLE") == 0) s.resize(s.size() - 6);
    if (s.size() >= 3 && s.compare(s.size() - 3, 3, "_ID") == 0) s.resize(s.size() - 3);
    return s;
}

}  // namespace morvik
