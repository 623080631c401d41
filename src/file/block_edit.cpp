#include "file/block_edit.hpp"

#include <cstring>

#include "platform/quote.hpp"

namespace morvik {

namespace {

bool is_line_break(char c) { return c == '\n' || c == '\r'; }

Error refused(std::string message) { return make_error(ErrorKind::Usage, std::move(message)); }

// Text that would change the deck's structure, not just the block: a line
// break in any value ends the card (a following "*END" would end the deck
// for the solver), and a name must be one word after its own '*'.
Result<void> check_texts(const std::string& name, const std::vector<std::vector<std::string>>& cards,
                         const std::vector<std::string>& options) {
    if (name.empty()) return refused("keyword name must not be empty");
    if (name.front() == '*') return refused("keyword name must not start with '*': " + quoted(name));
    for (char c : name)
        if (c == ' ' || c == '\t' || is_line_break(c))
            return refused("keyword name must not hold blanks or line breaks: " + quoted(name));
    for (std::size_t i = 0; i < options.size(); ++i)
        for (char c : options[i])
            if (is_line_break(c))
                return refused("options[" + std::to_string(i) + "] holds a line break: " + quoted(options[i]));
    for (std::size_t c = 0; c < cards.size(); ++c) {
        for (std::size_t f = 0; f < cards[c].size(); ++f) {
            const std::string& v = cards[c][f];
            const std::string where = "cards[" + std::to_string(c) + "][" + std::to_string(f) + "]";
            for (char ch : v)
                if (is_line_break(ch)) return refused(where + " holds a line break: " + quoted(v));
            // A card is written as its values joined by commas: a comma in
            // one of several values would split it, and every later value
            // would move to the next field. A card of one value is its text.
            if (cards[c].size() > 1 && v.find(',') != std::string::npos)
                return refused(where + " holds a comma, which would split its card: " + quoted(v));
        }
        // A card line starting with '$' is a comment, one with '*' a keyword:
        // either would drop the card.
        if (!cards[c].empty()) {
            const std::string& first = cards[c][0];
            const std::size_t q = first.find_first_not_of(" \t");
            if (q != std::string::npos && (first[q] == '$' || (q == 0 && first[q] == '*')))
                return refused("cards[" + std::to_string(c) + "][0] would make its card a " +
                               (first[q] == '$' ? "comment" : "keyword") + " line: " + quoted(first));
        }
    }
    return {};
}

// The line ending new lines get: the one of the block's own keyword line,
// else (a last line without one) the file's first, else LF.
std::string_view line_ending(std::string_view src, const BlockSpan& span) {
    std::size_t lf = span.body_start > span.keyword_line_start && src[span.body_start - 1] == '\n'
                         ? span.body_start - 1
                         : src.find('\n');
    if (lf == std::string_view::npos) return "\n";
    return lf > 0 && src[lf - 1] == '\r' ? std::string_view("\r\n") : std::string_view("\n");
}

}  // namespace

Result<void> set_keyword(KeywordText& text, std::uint64_t index, const std::string& name,
                         const std::vector<std::vector<std::string>>& cards, const std::vector<std::string>& options) {
    if (auto ok = check_texts(name, cards, options); !ok) return ok;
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
    const std::string_view eol = line_ending(src, span);

    // The prefix always comes from the source, even over an earlier edit, so
    // repeated edits never duplicate or lose the attached comments.
    std::string out(src.substr(span.start, span.keyword_line_start - span.start));
    out += '*';
    out += name;
    for (const std::string& opt : options) {
        out += ' ';
        out += opt;
    }
    out += eol;
    for (const auto& card : cards) {
        for (std::size_t i = 0; i < card.size(); ++i) {
            if (i) out += ',';
            out += card[i];
        }
        out += eol;
    }
    text.edits[index] = std::move(out);
    return {};
}

}  // namespace morvik
