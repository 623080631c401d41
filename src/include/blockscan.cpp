// The deck's scanner: include statements read from the blocks of an opened
// file, with the id offsets of *INCLUDE_TRANSFORM.
#include "include/include.hpp"
#include "parser/cards.hpp"
#include "parser/fields.hpp"

namespace morvik {

namespace {

// The card layout the keyword library gives *INCLUDE_TRANSFORM: card 1 holds
// IDNOFF..IDDOFF, card 2 starts with IDROFF; ten columns each in standard
// format, twenty in long format.
constexpr std::uint64_t kOffsetWidths[7] = {10, 10, 10, 10, 10, 10, 10};

std::int64_t read_offset(std::string_view line, std::size_t index, CardFormat format) {
    std::optional<std::string_view> field = field_slice(line, kOffsetWidths, index, format);
    return field ? parse_int_lenient(*field) : 0;
}

TransformOffsets read_transform_offsets(std::string_view body, CardFormat format) {
    TransformOffsets off;
    // Cards count by data line: card 0 is the file name, whatever it holds
    // (also when the name continues onto the next lines with '+'); a blank
    // line between the cards is a card of blank fields, as the solver reads it.
    std::vector<std::string_view> lines = data_lines(body);
    if (lines.size() >= 2) {
        std::string_view l = lines[1];
        off.idnoff = read_offset(l, 0, format);
        off.ideoff = read_offset(l, 1, format);
        off.idpoff = read_offset(l, 2, format);
        off.idmoff = read_offset(l, 3, format);
        off.idsoff = read_offset(l, 4, format);
        off.idfoff = read_offset(l, 5, format);
        off.iddoff = read_offset(l, 6, format);
    }
    if (lines.size() > 2) off.idroff = read_offset(lines[2], 0, format);
    return off;
}

}  // namespace

std::vector<IncludeRef> scan_includes_blocks(const KeywordText& text) {
    std::vector<IncludeRef> out;
    std::string_view bytes = text.bytes();
    for (std::size_t b = 0; b < text.blocks.size(); ++b) {
        const BlockSpan& span = text.blocks[b];
        std::string_view line = bytes.substr(span.keyword_line_start, span.body_start - span.keyword_line_start);
        std::optional<IncludeKind> kind = classify_include_line(line);
        if (!kind) continue;
        std::string_view body = block_body(bytes, span);
        std::optional<std::string> name = read_include_name(body, 0);
        if (!name) continue;
        IncludeRef ref{std::move(*name), *kind, {}, {}, b};
        if (*kind == IncludeKind::IncludeTransform) ref.offsets = read_transform_offsets(body, span.card_format);
        out.push_back(std::move(ref));
    }
    return out;
}

}  // namespace morvik
