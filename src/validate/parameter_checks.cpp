// parameters_resolve: the deck's parameters as the solver resolves them.
//
// 1. Definitions: each problem the reading of the *PARAMETER family found (a
//    refused duplicate, a definition without type letter or name, a value
//    or expression that cannot be evaluated), with the solver's weight:
//    refused duplicates warn (Info under *PARAMETER_DUPLICATION 5), the
//    rest are errors.
// 2. Uses: every field written &name or -&name that does not resolve where
//    it stands. Only blocks with an '&' in their body are read; a library
//    keyword's fields are cut by its card structure (each card line's slots,
//    a series line's values), so a '&' inside a title or a text card is no
//    use; a keyword the library does not read is cut into comma pieces or
//    blank-separated words.
// Findings in the deck's order: files in deck order, then by line.
#include <algorithm>
#include <functional>
#include <tuple>

#include "include/include.hpp"
#include "keywords/library.hpp"
#include "model/names.hpp"
#include "parser/cards.hpp"
#include "platform/pool.hpp"
#include "schema/card_reader.hpp"
#include "schema/structure_walk.hpp"
#include "validate/checks.hpp"

namespace morvik {

namespace {

struct Found {
    std::size_t file = 0;
    std::uint64_t offset = 0;  // the line's first byte in the file
    std::uint64_t block = 0;
    std::string message;
    Severity severity = Severity::Error;
};

Severity severity_of(ProblemLevel level) {
    switch (level) {
        case ProblemLevel::Error: return Severity::Error;
        case ProblemLevel::Warning: return Severity::Warning;
        case ProblemLevel::Info: return Severity::Info;
    }
    return Severity::Error;
}

// The slots of one card line (fixed columns, or comma pieces), at most
// `limit` of them, each passed to fn.
template <class Fn>
void for_each_slot(std::string_view line, const columnar::CardPlan& plan, std::size_t limit, Fn&& fn) {
    std::size_t taken = 0;
    if (line.find(',') != std::string_view::npos) {
        std::size_t start = 0;
        while (taken < limit) {
            const std::size_t comma = line.find(',', start);
            fn(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            ++taken;
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        return;
    }
    for (const columnar::FieldPlan& f : plan) {
        std::uint64_t pos = f.start;
        for (std::uint64_t k = 0; k < f.count; ++k, pos = columnar::add_sat(pos, f.width)) {
            if (taken++ >= limit || pos >= line.size()) return;
            fn(line.substr(static_cast<std::size_t>(pos),
                           static_cast<std::size_t>(std::min<std::uint64_t>(f.width, line.size() - pos))));
        }
    }
}

// The data lines of a block and, per line, the fields it holds.
struct FieldSlots {
    const CardStructure* s = nullptr;
    CardFormat format = CardFormat::Standard;
    const std::vector<std::string_view>* lines = nullptr;
    std::vector<std::string_view> slots;  // gathered in line order
    std::vector<std::size_t> slot_line;

    void record_begin(std::size_t, std::size_t) {}
    void row_begin(std::uint32_t) {}
    void card(std::uint32_t c, std::size_t line) { take(c, line, SIZE_MAX); }
    void series(std::uint32_t c, std::size_t line, std::size_t n) { take(c, line, n); }
    void text(std::uint32_t, std::size_t, std::size_t) {}
    void title(std::size_t) {}
    void record_end() {}
    bool done() const { return false; }

    void take(std::uint32_t c, std::size_t line, std::size_t limit) {
        const std::string_view l = (*lines)[line];
        if (l.find('&') == std::string_view::npos) return;
        for_each_slot(l, s->cards[c].plans[static_cast<std::size_t>(format)], limit, [&](std::string_view bytes) {
            slots.push_back(bytes);
            slot_line.push_back(line);
        });
    }
};

// Keywords whose lines are text, not fields.
bool free_text(std::string_view base) {
    return base == "TITLE" || base == "COMMENT" || base == "KEYWORD" || base == "END";
}

bool is_name_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Words of a line of a keyword the library does not read.
void for_each_word(std::string_view line, const std::function<void(std::string_view)>& fn) {
    if (line.find(',') != std::string_view::npos) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = line.find(',', start);
            fn(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            if (comma == std::string_view::npos) return;
            start = comma + 1;
        }
    }
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fn(line.substr(start, i - start));
    }
}

std::vector<Found> uses_in_file(const DeckModel& deck, const DeckParameters& params, std::size_t file) {
    std::vector<Found> out;
    const KeywordText& text = deck.file(file);
    const std::string_view bytes = text.bytes();
    for (std::size_t b = 0; b < text.blocks.size(); ++b) {
        const BlockSpan& span = text.blocks[b];
        const std::string_view body = block_body(bytes, span);
        if (body.find('&') == std::string_view::npos) continue;
        const std::string_view name = block_name_bytes(bytes, span);
        if (classify_parameter_keyword(name)) continue;  // definitions: step 1
        auto report = [&](std::string_view slot) {
            if (!parameter_reference(slot)) return;
            std::optional<std::string> why = params.unresolved(file, b, slot);
            if (!why) return;
            out.push_back(Found{file, static_cast<std::uint64_t>(slot.data() - bytes.data()), b, std::move(*why),
                                Severity::Error});
        };
        const std::string base = canonical_name(name);
        const bool registered = !deck.schemas.empty() && deck.schemas.contains(base);
        std::optional<BuiltinBlock> builtin = registered ? std::nullopt : builtin_block(text, b);
        if (builtin) {
            const CardStructure& s = structure_of(builtin->entry);
            BlockWalker walker(s, builtin->block.body, builtin->block.format, builtin->block.form);
            FieldSlots v{&s, builtin->block.format, &walker.lines(), {}, {}};
            walker.walk(v);
            for (std::string_view slot : v.slots) report(slot);
        } else if (!free_text(base) && !classify_include_line(bytes.substr(span.keyword_line_start, span.body_start - span.keyword_line_start))) {
            // Without a layout, only words that are a whole reference to a
            // plain name count.
            for_each_data_line(body, [&](std::string_view line) {
                if (line.find('&') == std::string_view::npos) return;
                for_each_word(line, [&](std::string_view word) {
                    std::optional<ParameterReference> ref = parameter_reference(word);
                    if (ref && std::all_of(ref->name.begin(), ref->name.end(), is_name_byte)) report(word);
                });
            });
        }
    }
    return out;
}

}  // namespace

std::vector<Finding> check_parameters_resolve(const DeckModel& deck, const RuleCheck& check) {
    const DeckParameters& params = deck.parameters();
    std::vector<Found> found;
    for (const ParameterProblem& p : params.problems())
        found.push_back(Found{p.file, p.offset, p.block, p.message, severity_of(p.level)});
    std::vector<std::vector<Found>> per_file =
        pool::map_indices<std::vector<Found>>(deck.file_count(), [&](std::size_t f) { return uses_in_file(deck, params, f); });
    for (auto& list : per_file) found.insert(found.end(), list.begin(), list.end());
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return std::tie(a.file, a.offset) < std::tie(b.file, b.offset); });

    std::vector<Finding> out;
    out.reserve(found.size());
    std::optional<LineCursor> lines;
    for (std::size_t i = 0; i < found.size(); ++i) {
        Found& f = found[i];
        const KeywordText& text = deck.file(f.file);
        if (i == 0 || found[i - 1].file != f.file) lines.emplace(text);
        Finding finding;
        finding.rule = check.name();
        finding.keyword = f.block < text.blocks.size() ? canonical_name(block_name_bytes(text.bytes(), text.blocks[f.block])) : "";
        finding.file = text.path;
        finding.line = lines->line_of(f.offset);
        finding.message = std::move(f.message);
        finding.severity = f.severity;
        out.push_back(std::move(finding));
    }
    return out;
}

}  // namespace morvik
