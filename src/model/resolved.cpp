#include "model/resolved.hpp"

#include <algorithm>
#include <limits>

#include "model/fields.hpp"
#include "parser/cards.hpp"
#include "schema/card_reader.hpp"
#include "schema/columnar.hpp"
#include "schema/structure_walk.hpp"

namespace morvik {

const DeckParameters& DeckModel::parameters() const {
    return parameters_.get([&] {
        std::vector<const KeywordText*> texts;
        std::vector<std::string> paths;
        texts.reserve(files.size());
        paths.reserve(files.size());
        for (const auto& f : files) {
            texts.push_back(f.get());
            paths.push_back(f->path);
        }
        std::vector<IncludeStatement> statements;
        statements.reserve(includes.size());
        for (const DeckInclude& inc : includes)
            statements.push_back(IncludeStatement{inc.file, inc.statement.block, inc.statement.kind,
                                                  inc.statement.resolved, inc.statement.offsets});
        return DeckParameters(parameter_source(texts, paths, file_offsets, statements));
    });
}

std::optional<std::string> resolved_field_text(const DeckModel& deck, std::size_t file, std::uint64_t block,
                                               std::string_view field_bytes) {
    if (!may_hold_reference(field_bytes)) return std::nullopt;
    const DeckParameters& params = deck.parameters();
    if (params.no_definitions()) return std::nullopt;
    return params.field_text(file, block, field_bytes);
}

std::optional<std::int64_t> resolved_int(const DeckModel& deck, std::size_t file, std::uint64_t block,
                                         std::string_view field_bytes) {
    if (std::optional<std::int64_t> v = lenient_int(field_bytes)) return v;
    std::optional<std::string> text = resolved_field_text(deck, file, block, field_bytes);
    return text ? lenient_int(*text) : std::nullopt;
}

std::uint64_t ResolvedBody::original_offset(std::uint64_t at) const {
    auto it = std::upper_bound(lines.begin(), lines.end(), at, [](std::uint64_t x, const Line& l) { return x < l.start; });
    if (it == lines.begin()) return at;
    const Line& l = *std::prev(it);
    if (at < l.end) return l.original_start;
    if (at == l.end) return l.original_end;
    return l.original_end + (at - l.end);
}

namespace {

constexpr std::uint32_t kNoCard = std::numeric_limits<std::uint32_t>::max();

// Which card each data line of a block is (kNoCard: a title or text line).
struct LineCards {
    std::vector<std::uint32_t>* cards;
    void record_begin(std::size_t, std::size_t) {}
    void row_begin(std::uint32_t) {}
    void card(std::uint32_t c, std::size_t line) { (*cards)[line] = c; }
    void series(std::uint32_t c, std::size_t line, std::size_t) { (*cards)[line] = c; }
    void text(std::uint32_t, std::size_t, std::size_t) {}
    void title(std::size_t) {}
    void record_end() {}
    bool done() const { return false; }
};

std::vector<std::uint32_t> line_cards(const CardStructure& s, std::string_view body, CardFormat format,
                                      const BlockForm& form) {
    BlockWalker walker(s, body, format, form);
    std::vector<std::uint32_t> cards(walker.all_lines().size(), kNoCard);
    LineCards v{&cards};
    walker.walk(v);
    return cards;
}

class Rewriter {
public:
    Rewriter(const DeckModel& deck, std::size_t file, std::size_t block) : deck_(deck), file_(file), block_(block) {}

    // The line in free format with its references resolved; none when it
    // holds none that resolves, or a value that free format cannot carry.
    std::optional<std::string> line(std::string_view line, const columnar::CardPlan& plan) const {
        std::string out;
        bool changed = false;
        bool first = true;
        auto emit = [&](std::string_view bytes) -> bool {
            if (!first) out.push_back(',');
            first = false;
            if (may_hold_reference(bytes)) {
                if (std::optional<std::string> v = deck_.parameters().field_text(file_, block_, bytes)) {
                    if (v->find(',') != std::string::npos) return false;
                    out += *v;
                    changed = true;
                    return true;
                }
            }
            out.append(trim_field(bytes));
            return true;
        };
        if (line.find(',') != std::string_view::npos) {
            std::size_t start = 0;
            for (;;) {
                const std::size_t comma = line.find(',', start);
                if (!emit(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)))
                    return std::nullopt;
                if (comma == std::string_view::npos) break;
                start = comma + 1;
            }
        } else {
            // Fixed columns: every slot of the card up to the line's end, in
            // order; the free-format reader gives each slot its token.
            bool ended = false;
            for (const columnar::FieldPlan& f : plan) {
                std::uint64_t pos = f.start;
                for (std::uint64_t k = 0; k < f.count && !ended; ++k, pos = columnar::add_sat(pos, f.width)) {
                    if (pos >= line.size()) {
                        ended = true;
                        break;
                    }
                    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(f.width, line.size() - pos));
                    if (!emit(line.substr(static_cast<std::size_t>(pos), n))) return std::nullopt;
                }
                if (ended) break;
            }
        }
        if (!changed) return std::nullopt;
        // A line that now starts with '$' would read as a comment.
        const std::size_t lead = out.find_first_not_of(" \t");
        if (lead != std::string::npos && out[lead] == '$') return std::nullopt;
        return out;
    }

private:
    const DeckModel& deck_;
    std::size_t file_;
    std::size_t block_;
};

// The body with each card line that holds a reference rewritten; none when
// nothing changes. `plan_of(i)` gives the plan of data line i's card, or
// null for a line that is no card.
template <class PlanOf>
std::optional<ResolvedBody> rewrite_lines(std::string_view body, PlanOf&& plan_of, const Rewriter& rewriter) {
    const std::vector<std::string_view> lines = data_lines(body);
    ResolvedBody out;
    std::uint64_t cursor = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find('&') == std::string_view::npos) continue;
        const columnar::CardPlan* plan = plan_of(i);
        if (plan == nullptr) continue;
        std::optional<std::string> text = rewriter.line(lines[i], *plan);
        if (!text) continue;
        const std::uint64_t start = static_cast<std::uint64_t>(lines[i].data() - body.data());
        const std::uint64_t end = start + lines[i].size();
        out.text.append(body.substr(static_cast<std::size_t>(cursor), static_cast<std::size_t>(start - cursor)));
        ResolvedBody::Line l;
        l.start = out.text.size();
        out.text += *text;
        l.end = out.text.size();
        l.original_start = start;
        l.original_end = end;
        out.lines.push_back(l);
        cursor = end;
    }
    if (out.lines.empty()) return std::nullopt;
    out.text.append(body.substr(static_cast<std::size_t>(cursor)));
    return out;
}

std::optional<ResolvedBody> rewrite(const CardStructure& s, const StructuredBlock& b, const std::vector<std::uint32_t>& cards,
                                    const Rewriter& rewriter) {
    const auto format = static_cast<std::size_t>(b.format);
    return rewrite_lines(
        b.body,
        [&](std::size_t i) -> const columnar::CardPlan* {
            return i < cards.size() && cards[i] != kNoCard ? &s.cards[cards[i]].plans[format] : nullptr;
        },
        rewriter);
}

// The block's body resolved, made anew.
std::optional<ResolvedBody> resolve(const DeckModel& deck, std::size_t file, std::size_t block, const CardStructure& s,
                                    const StructuredBlock& block_in) {
    if (block_in.body.find('&') == std::string_view::npos) return std::nullopt;
    const Rewriter rewriter(deck, file, block);
    // Which line is which card can hang on values (a card present only for
    // some ELFORM, a table of NIP rows): read the resolved text's lines
    // again until they are the cards that were rewritten.
    std::vector<std::uint32_t> cards = line_cards(s, block_in.body, block_in.format, block_in.form);
    std::optional<ResolvedBody> body;
    for (int round = 0; round < 4; ++round) {
        body = rewrite(s, block_in, cards, rewriter);
        if (!body) return std::nullopt;
        std::vector<std::uint32_t> again = line_cards(s, body->text, block_in.format, block_in.form);
        if (again == cards) break;
        cards = std::move(again);
    }
    return body;
}

}  // namespace

std::shared_ptr<const ResolvedBody> resolved_body(const DeckModel& deck, std::size_t file, std::size_t block,
                                                  const CardStructure& s, const StructuredBlock& block_in) {
    // A deck without parameters (most) never looks at the bytes.
    if (deck.parameters().no_definitions()) return nullptr;
    auto made = [&]() -> std::shared_ptr<const ResolvedBody> {
        std::optional<ResolvedBody> r = resolve(deck, file, block, s, block_in);
        return r ? std::make_shared<const ResolvedBody>(std::move(*r)) : nullptr;
    };
    if (block_in.body.size() < ResolvedCache::kKeepFrom) return made();
    const ResolvedCache& cache = deck.resolved_cache();
    if (std::optional<std::shared_ptr<const ResolvedBody>> kept = cache.find(file, block, s, block_in)) return *kept;
    return cache.keep(file, block, s, block_in, made());
}

ColumnTable read_deck_columns(const DeckModel& deck, const KeywordSchema& schema) {
    std::vector<const KeywordText*> files;
    files.reserve(deck.file_count());
    for (const auto& f : deck.files) files.push_back(f.get());
    // A deck without parameters (most) never looks at the bytes.
    if (deck.parameters().no_definitions()) return read_columns(files, schema);
    const std::vector<columnar::CardPlan> plans[2] = {columnar::plan_cards(schema, CardFormat::Standard),
                                                      columnar::plan_cards(schema, CardFormat::Long)};
    // A schema's cards are its lines in order: once per block, or over and
    // over when it repeats.
    return read_columns(files, schema,
                        [&](std::size_t file, std::size_t block, std::string_view body,
                            CardFormat format) -> std::optional<std::string> {
                            if (body.find('&') == std::string_view::npos) return std::nullopt;
                            const std::vector<columnar::CardPlan>& cards = plans[static_cast<std::size_t>(format)];
                            if (cards.empty()) return std::nullopt;
                            const Rewriter rewriter(deck, file, block);
                            std::optional<ResolvedBody> resolved = rewrite_lines(
                                body,
                                [&](std::size_t i) -> const columnar::CardPlan* {
                                    if (schema.repeat) return &cards[i % cards.size()];
                                    return i < cards.size() ? &cards[i] : nullptr;
                                },
                                rewriter);
                            if (!resolved) return std::nullopt;
                            return std::move(resolved->text);
                        });
}

ColumnTable read_deck_table(const DeckModel& deck, KeywordEntry entry, const StructuredReadOptions& options) {
    std::vector<const KeywordText*> files;
    files.reserve(deck.file_count());
    for (const auto& f : deck.files) files.push_back(f.get());
    std::vector<StructuredBlock> blocks = blocks_of(files, entry);
    const CardStructure& s = structure_of(entry);
    std::vector<std::shared_ptr<const ResolvedBody>> resolved;  // the texts the rewritten blocks read
    if (!deck.parameters().no_definitions()) {
        // Blocks come in file order, then block order.
        std::size_t f = 0;
        for (StructuredBlock& b : blocks) {
            if (b.body.find('&') == std::string_view::npos) continue;
            auto inside = [&](std::size_t k) {
                const std::string_view bytes = files[k]->bytes();
                return b.body.data() >= bytes.data() && b.body.data() <= bytes.data() + bytes.size();
            };
            while (f < files.size() && !inside(f)) ++f;
            if (f == files.size()) break;
            const KeywordText& text = *files[f];
            const auto at = static_cast<std::uint64_t>(b.body.data() - text.bytes().data());
            auto span = std::lower_bound(text.blocks.begin(), text.blocks.end(), at,
                                         [](const BlockSpan& sp, std::uint64_t x) { return sp.body_start < x; });
            if (span == text.blocks.end() || span->body_start != at) continue;
            const auto block = static_cast<std::size_t>(span - text.blocks.begin());
            if (std::shared_ptr<const ResolvedBody> r = resolved_body(deck, f, block, s, b)) {
                b.body = r->text;
                resolved.push_back(std::move(r));
            }
        }
    }
    return read_structured(s, blocks, options);
}

}  // namespace morvik
