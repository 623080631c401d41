#include "validate/definition_lines.hpp"

#include <algorithm>

#include "file/line_index.hpp"
#include "model/definitions.hpp"
#include "model/resolved.hpp"

namespace morvik {

void fill_definition_lines(const DeckModel& deck, std::vector<DefinitionAt*>& items) {
    std::sort(items.begin(), items.end(), [](const DefinitionAt* a, const DefinitionAt* b) {
        return std::tie(a->file, a->block, a->record, a->row) < std::tie(b->file, b->block, b->record, b->row);
    });
    std::optional<LineCursor> lines;
    std::size_t i = 0;
    while (i < items.size()) {
        std::size_t j = i;
        const std::size_t file = items[i]->file;
        const std::uint64_t block = items[i]->block;
        while (j < items.size() && items[j]->file == file && items[j]->block == block) ++j;
        const KeywordText& text = deck.file(file);
        if (i == 0 || items[i - 1]->file != file) lines.emplace(text);
        const BlockSpan& span = text.blocks[static_cast<std::size_t>(block)];
        const std::uint64_t keyword_line = lines->line_of(span.keyword_line_start);
        for (std::size_t k = i; k < j; ++k) items[k]->line = keyword_line;

        const std::string_view bytes = text.bytes();
        if (std::optional<NameDefinition> def = name_definition(block_name_bytes(bytes, span))) {
            const CardStructure& s = structure_of(def->entry);
            const StructuredBlock written{block_body(bytes, span), span.card_format, def->form};
            // The records are counted where the deck's parameters place the
            // cards, as the definitions were; a line found there is the same
            // line of the file.
            const std::shared_ptr<const ResolvedBody> r = resolved_body(deck, file, static_cast<std::size_t>(block), s, written);
            std::optional<StructuredBlock> rewritten;
            if (r) rewritten.emplace(StructuredBlock{r->text, written.format, written.form});
            const StructuredBlock& sb = rewritten ? *rewritten : written;
            auto original = [&](std::uint64_t at) { return r ? r->original_offset(at) : at; };
            const std::uint64_t body_start = span.body_start;
            const StructField& id_field = s.cards[def->rule.id_card].fields[0];
            const std::string& id_name = id_field.key.empty() ? id_field.name : id_field.key;
            std::size_t next = i;  // the first item not yet placed (items are in record, row order)
            for_each_field_site(s, sb, id_name, [&](std::size_t record, std::size_t row, const FieldSite& site) {
                auto before = [&](const DefinitionAt* d) { return std::tie(d->record, d->row) < std::tie(record, row); };
                while (next < j && before(items[next])) ++next;
                for (std::size_t k = next; k < j && items[k]->record == record && items[k]->row == row; ++k)
                    items[k]->line = lines->line_of(body_start + original(site.line_start));
            });
        }
        i = j;
    }
}

}  // namespace morvik
