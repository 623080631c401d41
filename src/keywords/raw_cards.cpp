#include "keywords/raw_cards.hpp"

#include "keywords/library.hpp"
#include "parser/ascii.hpp"
#include "parser/cards.hpp"
#include "schema/structure_read.hpp"

namespace morvik {

namespace {

// Keywords read outside the library whose lines are each one text.
bool text_lines(std::string_view name) {
    const std::string upper = ascii_upper_copy(name);
    return upper == "TITLE" || upper == "COMMENT" || upper == "INCLUDE" || upper.rfind("INCLUDE_", 0) == 0;
}

}  // namespace

std::vector<std::vector<std::string>> block_raw_cards(const KeywordText& text, std::size_t block) {
    const std::string_view bytes = text.bytes();
    const BlockSpan& span = text.blocks.at(block);
    const std::string_view body = block_body(bytes, span);
    std::vector<LineCut> cuts;
    if (std::optional<BuiltinBlock> b = builtin_block(text, block)) {
        const CardStructure& s = structure_of(b->entry);
        const auto format = static_cast<std::size_t>(span.card_format);
        for_each_card_line(s, b->block, [&](const CardLine& line) {
            LineCut cut;
            cut.line_start = line.line_start;
            if (line.card == kTitleLine) {
                cut.whole = true;
            } else {
                const columnar::CardPlan& plan = s.cards[line.card].plans[format];
                cut.whole = plan.size() == 1 && plan[0].text_line;
                for (const columnar::FieldPlan& f : plan) cut.columns.emplace_back(f.start, f.width);
            }
            cuts.push_back(std::move(cut));
        });
    } else if (text_lines(block_name_bytes(bytes, span))) {
        for_each_data_line(body, [&](std::string_view line) {
            LineCut cut;
            cut.line_start = static_cast<std::uint64_t>(line.data() - body.data());
            cut.whole = true;
            cuts.push_back(std::move(cut));
        });
    }
    return raw_cards(body, span.card_format, cuts);
}

}  // namespace morvik
