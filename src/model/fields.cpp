#include "model/fields.hpp"

#include <algorithm>

#include "keywords/library.hpp"
#include "model/names.hpp"
#include "model/resolved.hpp"
#include "parser/ascii.hpp"
#include "parser/cards.hpp"
#include "parser/fields.hpp"
#include "platform/closest_names.hpp"
#include "platform/utf8.hpp"
#include "schema/card_reader.hpp"
#include "schema/structure_read.hpp"

namespace morvik {

namespace {

constexpr std::uint64_t kMaxSlots = 4096;

bool ends_with_title(std::string_view name) {
    constexpr std::string_view suffix = "_TITLE";
    return name.size() >= suffix.size() && ascii_iequals(name.substr(name.size() - suffix.size()), suffix);
}

// A registered schema read as a fixed group: card k is data line T + k.
std::optional<FieldLocation> find_registered(const KeywordText& text, std::size_t file, std::size_t block,
                                             const KeywordSchema& schema, std::string_view name) {
    for (std::size_t k = 0; k < schema.cards.size(); ++k) {
        const auto& card = schema.cards[k];
        for (std::size_t f = 0; f < card.size(); ++f) {
            if (!ascii_iequals(card[f].name, name)) continue;
            const BlockSpan& span = text.blocks[block];
            const std::string_view bytes = text.bytes();
            const std::string_view body = block_body(bytes, span);
            const std::size_t wanted = (ends_with_title(keyword_stem(block_name_bytes(bytes, span))) ? 1 : 0) + k;
            std::optional<std::string_view> line;
            std::size_t index = 0;
            for_each_data_line(body, [&](std::string_view l) {
                if (index++ == wanted) {
                    line = l;
                    return false;
                }
                return true;
            });
            if (!line) return std::nullopt;
            columnar::CardPlan plan;
            columnar::CardPlanner planner(span.card_format);
            for (const FieldSpec& field : card) planner.add(plan, 0, field.kind, field.width, field.count);
            FieldLocation at;
            at.file = file;
            at.block = block;
            at.name = card[f].name;
            at.kind = card[f].kind;
            at.registered = true;
            at.line_start = static_cast<std::uint64_t>(line->data() - bytes.data());
            at.line_end = at.line_start + line->size();
            if (std::optional<std::string_view> slot = columnar::slot_bytes(*line, plan[f])) {
                at.has_text = true;
                at.text_start = static_cast<std::uint64_t>(slot->data() - bytes.data());
                at.text_end = at.text_start + slot->size();
            }
            // A user's count can be any number; no card line holds more
            // slots than kMaxSlots, so the list stops there.
            std::uint64_t slot = 0;
            for (std::size_t g = 0; g < card.size(); ++g) {
                if (g == f) at.slot = static_cast<std::size_t>(std::min(slot, kMaxSlots));
                for (std::uint64_t c = 0; c < plan[g].count && at.widths.size() < kMaxSlots; ++c)
                    at.widths.push_back(plan[g].width);
                slot = columnar::add_sat(slot, plan[g].count);
            }
            return at;
        }
    }
    return std::nullopt;
}

// A site found in a resolved body, moved to the body as written. A rewritten
// line is the same line of the file: the field is read there by the card's
// own plan (its columns, or its token when the line as written has a
// comma). Any other line only moves by what the rewritten lines before it
// changed.
void to_written(FieldSite& site, const ResolvedBody& resolved, std::string_view written,
                const columnar::CardPlan& plan) {
    auto line = std::lower_bound(resolved.lines.begin(), resolved.lines.end(), site.line_start,
                                 [](const ResolvedBody::Line& l, std::uint64_t at) { return l.start < at; });
    if (line == resolved.lines.end() || line->start != site.line_start) {
        site.line_start = resolved.original_offset(site.line_start);
        site.line_end = resolved.original_offset(site.line_end);
        site.field_start = resolved.original_offset(site.field_start);
        site.field_end = resolved.original_offset(site.field_end);
        return;
    }
    const std::string_view as_written = written.substr(static_cast<std::size_t>(line->original_start),
                                                       static_cast<std::size_t>(line->original_end - line->original_start));
    site.line_start = line->original_start;
    site.line_end = line->original_end;
    site.has_field = false;
    site.field_start = site.field_end = 0;
    if (site.field >= plan.size()) return;
    if (std::optional<std::string_view> bytes = columnar::slot_bytes(as_written, plan[site.field])) {
        site.has_field = true;
        site.field_start = line->original_start + static_cast<std::uint64_t>(bytes->data() - as_written.data());
        site.field_end = site.field_start + bytes->size();
    }
}

std::optional<FieldLocation> find_builtin(const DeckModel& deck, const KeywordText& text, std::size_t file,
                                          std::size_t block, std::string_view name, std::uint64_t record,
                                          std::uint64_t row) {
    std::optional<BuiltinBlock> b = builtin_block(text, block);
    if (!b) return std::nullopt;
    const CardStructure& s = structure_of(b->entry);
    // Which line is which card can hang on values written &name (a card
    // present only for some ELFORM, NIP lines of angles): the field is looked
    // up where the resolved values place the cards, then read in the file.
    // In a deck without parameters (most) every block reads as written, and
    // that is asked before the block's bytes are searched for a '&': the
    // field of an early record of a block of millions of lines is then found
    // without reading the rest of the block.
    const std::string_view written = b->block.body;
    const std::shared_ptr<const ResolvedBody> resolved = resolved_body(deck, file, block, s, b->block);
    if (resolved) b->block.body = resolved->text;
    std::optional<FieldSite> site =
        locate_field(s, b->block, static_cast<std::size_t>(record), name, static_cast<std::size_t>(row));
    if (!site && row != 0) {
        // A card read once per record (the heading above a *PART_PART's
        // PID cards) serves every repetition of the record's set.
        site = locate_field(s, b->block, static_cast<std::size_t>(record), name);
        if (site && !(s.cards[site->card].kind == ItemKind::Card && s.cards[site->card].group == 0)) site.reset();
    }
    if (!site) return std::nullopt;
    const StructCard& card = s.cards[site->card];
    const columnar::CardPlan& plan = card.plans[static_cast<std::size_t>(b->block.format)];
    if (resolved) to_written(*site, *resolved, written, plan);
    // The two-line form of a solid element reads card 0's fields from its
    // ids line and its nodes line; the field itself is card 0's.
    std::uint32_t field_card = site->card;
    std::uint32_t field_index = site->field;
    if (s.solid_head != 0 && site->card == s.solid_nodes) {
        field_card = 0;
        field_index = site->field + 2;
    } else if (s.solid_head != 0 && site->card == s.solid_head) {
        field_card = 0;
    }
    const StructField& field = s.cards[field_card].fields[field_index];
    const std::uint64_t base = text.blocks[block].body_start;
    FieldLocation at;
    at.file = file;
    at.block = block;
    at.record = record;
    at.name = field.key.empty() ? field.name : field.key;
    at.kind = field.kind;
    at.reference = field.reference;
    if (field.type_field) {
        // A code beside the value on its card says what it names.
        const std::string_view line = written.substr(site->line_start, site->line_end - site->line_start);
        const std::uint32_t type_slot = site->field + (*field.type_field - field_index);
        at.reference = type_coded_target(field, card.fields[*field.type_field],
                                         type_slot < plan.size() ? columnar::slot_bytes(line, plan[type_slot])
                                                                 : std::nullopt);
    }
    at.line_start = base + site->line_start;
    at.line_end = base + site->line_end;
    at.has_text = site->has_field;
    at.text_start = base + site->field_start;
    at.text_end = base + site->field_end;
    at.slot = site->field;
    for (const columnar::FieldPlan& p : plan) at.widths.push_back(p.width);
    return at;
}

// Text as handed out: trimmed, UTF-8 kept, anything else read as Latin-1.
std::string as_text(std::string_view bytes) { return std::string(trim_unicode_whitespace(field_text(bytes))); }

}  // namespace

std::optional<FieldLocation> find_field(const DeckModel& deck, std::size_t file, std::size_t block,
                                        std::string_view name, std::uint64_t record, bool builtin_only,
                                        std::uint64_t row) {
    if (file >= deck.file_count()) return std::nullopt;
    const KeywordText& text = deck.file(file);
    if (block >= text.blocks.size()) return std::nullopt;
    if (!builtin_only && !deck.schemas.empty()) {
        const std::string base = canonical_name(block_name_bytes(text.bytes(), text.blocks[block]));
        auto it = deck.schemas.find(base);
        if (it != deck.schemas.end()) {
            // A registered schema describes one record per block.
            if (record != 0) return std::nullopt;
            return find_registered(text, file, block, it->second, name);
        }
    }
    return find_builtin(deck, text, file, block, name, record, row);
}

std::optional<FieldNames> field_names(const DeckModel& deck, std::size_t file, std::size_t block, bool builtin_only) {
    if (file >= deck.file_count()) return std::nullopt;
    const KeywordText& text = deck.file(file);
    if (block >= text.blocks.size()) return std::nullopt;
    if (!builtin_only && !deck.schemas.empty()) {
        std::string base = canonical_name(block_name_bytes(text.bytes(), text.blocks[block]));
        auto it = deck.schemas.find(base);
        if (it != deck.schemas.end()) {
            FieldNames out{std::move(base), {}};
            for (const auto& card : it->second.cards)
                for (const FieldSpec& field : card) out.names.push_back(field.name);
            return out;
        }
    }
    std::optional<BuiltinBlock> b = builtin_block(text, block);
    if (!b) return std::nullopt;
    FieldNames out{std::string(b->entry.name()), {}};
    for (const StructKey& k : structure_of(b->entry).keys) out.names.push_back(k.key);
    return out;
}

Result<void> check_field_name(const DeckModel& deck, std::size_t file, std::size_t block, std::string_view name,
                              bool builtin_only) {
    std::optional<FieldNames> known = field_names(deck, file, block, builtin_only);
    if (!known) return {};
    for (const std::string& n : known->names)
        if (ascii_iequals(n, name)) return {};
    std::string message = "'" + std::string(name) + "' is not a field of " + known->keyword;
    // A contact has a hundred fields: the likely one first, then them all.
    const std::vector<std::string_view> names(known->names.begin(), known->names.end());
    const std::vector<std::string> closest = closest_names(name, names, 3);
    for (std::size_t k = 0; k < closest.size(); ++k) message += (k == 0 ? "; closest names: " : ", ") + closest[k];
    for (std::size_t k = 0; k < known->names.size(); ++k) message += (k == 0 ? "; its fields: " : ", ") + known->names[k];
    return make_error(ErrorKind::NotFound, std::move(message));
}

std::optional<std::string_view> read_field_text(const DeckModel& deck, const FieldLocation& at) {
    if (!at.has_text) return std::nullopt;
    return deck.file(at.file).bytes().substr(at.text_start, at.text_end - at.text_start);
}

std::optional<std::int64_t> lenient_int(std::string_view bytes) {
    if (std::optional<std::int64_t> v = parse_int_field(bytes)) return v;
    if (std::optional<double> x = parse_float_field(bytes)) return float_to_int(*x);
    return std::nullopt;
}

FieldValue field_text_value(FieldKind kind, std::string_view bytes) {
    switch (kind) {
        case FieldKind::Int:
            if (std::optional<std::int64_t> v = lenient_int(bytes)) return *v;
            break;
        case FieldKind::Float:
            if (std::optional<double> x = parse_float_field(bytes)) return *x;
            break;
        case FieldKind::Str: break;
    }
    return as_text(bytes);
}

FieldValue keyword_field_value(const DeckModel& deck, const FieldLocation& at) {
    std::optional<std::string_view> bytes = read_field_text(deck, at);
    if (!bytes) return std::string();
    const std::optional<std::string> value = resolved_field_text(deck, at.file, at.block, *bytes);  // &name
    if (value) bytes = *value;
    return field_text_value(at.kind, *bytes);
}

FieldValue entity_field_value(const DeckModel& deck, const FieldLocation& at) {
    std::optional<std::string_view> bytes = read_field_text(deck, at);
    if (!bytes) return std::monostate{};
    const std::optional<std::string> value = resolved_field_text(deck, at.file, at.block, *bytes);  // &name
    if (value) bytes = *value;
    switch (at.kind) {
        case FieldKind::Int:
            if (std::optional<std::int64_t> v = lenient_int(*bytes)) return *v;
            return std::monostate{};
        case FieldKind::Float:
            if (std::optional<double> x = parse_float_field(*bytes)) return *x;
            return std::monostate{};
        case FieldKind::Str: return as_text(*bytes);
    }
    return std::monostate{};
}

}  // namespace morvik
