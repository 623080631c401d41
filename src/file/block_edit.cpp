#include "file/block_edit.hpp"

namespace morvik {

Result<void> set_keyword(KeywordText& text, std::uint64_t index, const std::string& name,
                         const std::vector<std::vector<std::string>>& cards, const std::vector<std::string>& options) {
    if (index >= text.blocks.size())
        return make_error(ErrorKind::Range, "block index " + std::to_string(index) + " out of range");
    // An edited file keeps its own copy of the bytes it was opened with:
    // saving it over its own path (open(path, "wb") truncates first) must not
    // pull away the bytes the edited file is rebuilt from.
    if (text.edits.empty()) {
        if (auto own = text.source.detach(); !own) return own;
    }
    const BlockSpan& span = text.blocks[index];
    std::string_view src = text.bytes();

    // The prefix always comes from the source, even over an earlier edit, so
    // repeated edits never duplicate or lose the attached comments.
    std::string out(src.substr(span.start, span.keyword_line_start - span.start));
    out += '*';
    out += name;
    for (const std::string& opt : options) {
        out += ' ';
        out += opt;
    }
    out += '\n';
    for (const auto& card : cards) {
        for (std::size_t i = 0; i < card.size(); ++i) {
            if (i) out += ',';
            out += card[i];
        }
        out += '\n';
    }
    text.edits[index] = std::move(out);
    return {};
}

}  // namespace morvik
