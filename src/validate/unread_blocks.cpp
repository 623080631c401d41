#include "validate/unread_blocks.hpp"

#include <string>
#include <unordered_set>

#include "keywords/library.hpp"
#include "file/line_index.hpp"
#include "model/block_names.hpp"
#include "model/names.hpp"
#include "parser/ascii.hpp"
#include "parser/cards.hpp"
#include "validate/element_refs.hpp"

namespace morvik {

// The marker's 'P' is the search's anchor: rare in card data, so the search
// runs at the speed of memchr through numbers.
std::vector<std::size_t> encrypted_sections(std::string_view body) {
    std::vector<std::size_t> out;
    constexpr std::string_view kAnchor = "PGP MESSAGE-----";
    constexpr std::string_view kHead = "-----BEGIN ";
    for (std::size_t at = body.find(kAnchor); at != std::string_view::npos; at = body.find(kAnchor, at + 1)) {
        if (at < kHead.size() || body.substr(at - kHead.size(), kHead.size()) != kHead) continue;
        std::size_t line = at - kHead.size();
        while (line > 0 && (body[line - 1] == ' ' || body[line - 1] == '\t')) --line;
        if (line == 0 || body[line - 1] == '\n') out.push_back(line);
    }
    return out;
}

std::vector<Finding> unread_block_findings(const DeckModel& deck, const RuleCheck& check, bool mesh) {
    std::vector<Finding> out;
    std::unordered_set<std::string> reported;
    for (std::size_t f = 0; f < deck.file_count(); ++f) {
        const KeywordText& text = deck.file(f);
        const std::string_view bytes = text.bytes();
        std::shared_ptr<const ElementRefSummary> shared;
        if (mesh)
            if (auto* source = dynamic_cast<ElementRefSource*>(deck.shared.get())) shared = source->element_refs(text);
        BlockNames names(text);
        LineCursor lines(text);
        for (std::size_t b = 0; b < text.blocks.size(); ++b) {
            const BlockSpan& span = text.blocks[b];
            const BlockNames::Name& name = names.of(b);
            const bool registered = !deck.schemas.empty() && deck.schemas.find(name.base) != deck.schemas.end();
            auto finding = [&](std::uint64_t offset, std::string message) {
                Finding x;
                x.rule = check.name();
                x.keyword = name.base;
                x.file = text.path;
                x.line = lines.line_of(offset);
                x.message = std::move(message);
                x.severity = Severity::Info;
                out.push_back(std::move(x));
            };
            const std::string_view written = block_name_bytes(bytes, span);
            if (!name.builtin && !registered && !written.empty() && !read_outside_library(written)) {
                const std::string shown = block_name(bytes, span);
                if (reported.insert(ascii_upper_copy(shown)).second)
                    finding(span.keyword_line_start, "*" + shown + " is not in the keyword library: its references are not checked");
            }
            const bool fixed_group = name.structure != nullptr && name.structure->fixed_group;
            if (!mesh && fixed_group) continue;
            const std::string_view body = block_body(bytes, span);
            for (std::size_t at : fixed_group && shared ? shared->encrypted_in(b) : encrypted_sections(body))
                finding(span.body_start + at, "*" + block_name(bytes, span) + " holds an encrypted section: its content is not checked");
        }
    }
    return out;
}

}  // namespace morvik
