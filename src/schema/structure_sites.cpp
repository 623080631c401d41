// Where things are in a block read by its card structure: the line of a
// field of one record, the number of records, the values of reference fields.
// They walk the block exactly as the table read does.
#include <memory>
#include <optional>
#include <string>

#include "parser/ascii.hpp"
#include "parser/fields.hpp"
#include "schema/structure_read.hpp"
#include "schema/structure_walk.hpp"

namespace morvik {

namespace detail {

namespace {

// Buffers of finished walkers on this thread. A few are kept (walks nest
// only a little deep); buffers grown on a large block are let go, so that a
// thread does not hold a large block's line table after reading it.
constexpr std::size_t kKeptBuffers = 4;
constexpr std::size_t kKeptLines = 4096;
thread_local std::vector<std::unique_ptr<WalkerBuffers>> t_free_buffers;

}  // namespace

std::unique_ptr<WalkerBuffers> take_walker_buffers() {
    if (t_free_buffers.empty()) return std::make_unique<WalkerBuffers>();
    std::unique_ptr<WalkerBuffers> b = std::move(t_free_buffers.back());
    t_free_buffers.pop_back();
    return b;
}

void give_walker_buffers(std::unique_ptr<WalkerBuffers> buffers) {
    if (!buffers || t_free_buffers.size() >= kKeptBuffers || buffers->lines.capacity() > kKeptLines) return;
    t_free_buffers.push_back(std::move(buffers));
}

}  // namespace detail

namespace {

using columnar::CardPlan;
using columnar::CardPlanner;
using columnar::FieldPlan;
using columnar::slot_bytes;

// A visitor that reacts to nothing; the others override what they need.
struct QuietVisitor {
    void record_begin(std::size_t, std::size_t) {}
    void row_begin(std::uint32_t) {}
    void card(std::uint32_t, std::size_t) {}
    void series(std::uint32_t, std::size_t, std::size_t) {}
    void text(std::uint32_t, std::size_t, std::size_t) {}
    void title(std::size_t) {}
    void record_end() {}
    bool done() const { return false; }
};

std::uint64_t offset_in(std::string_view body, std::string_view part) {
    return static_cast<std::uint64_t>(part.data() - body.data());
}

// Finds the sites of one key: in every record, or in one record and row. A
// key may be carried by several cards (at most one of which a record holds);
// the site is the field of whichever the walk meets.
struct Locator : QuietVisitor {
    const CardStructure& s;
    const BlockWalker* walker = nullptr;
    std::string_view body;
    const StructKey& key;
    std::optional<std::size_t> only_record;  // none: every record
    std::optional<std::size_t> only_row;
    std::function<void(std::size_t, std::size_t, const FieldSite&)> report;
    std::size_t current = 0;
    std::vector<std::size_t> rows_seen;  // per group: rows opened in this record
    std::size_t values_seen = 0;         // series values seen in this record
    bool stop = false;

    Locator(const CardStructure& st, const StructKey& k) : s(st), key(k), rows_seen(st.groups.size(), 0) {}

    bool wanted() const { return !only_record || current == *only_record; }

    // The field of `card` that carries the key, if any (card 0 stands for
    // the two cards of a solid element in the two-line form).
    std::optional<std::uint32_t> field_on(std::uint32_t card) const {
        for (const auto& [c, f] : key.sources)
            if (c == card) return f;
        return std::nullopt;
    }

    void record_begin(std::size_t r, std::size_t) {
        current = r;
        std::fill(rows_seen.begin(), rows_seen.end(), 0);
        values_seen = 0;
        if (only_record && r > *only_record) stop = true;
    }
    void row_begin(std::uint32_t g) {
        if (wanted() && g < rows_seen.size()) ++rows_seen[g];
    }
    void found(std::uint32_t c, std::size_t line, std::uint32_t f, std::size_t row) {
        if (only_row && row != *only_row) return;
        const std::string_view text = walker->lines()[line];
        FieldSite out;
        out.line_start = offset_in(body, text);
        out.line_end = out.line_start + text.size();
        out.card = c;
        out.field = f;
        const CardPlan& plan = s.cards[c].plans[static_cast<std::size_t>(walker->format())];
        if (f < plan.size()) {
            if (std::optional<std::string_view> bytes = slot_bytes(text, plan[f])) {
                out.has_field = true;
                out.field_start = offset_in(body, *bytes);
                out.field_end = out.field_start + bytes->size();
            }
        }
        report(current, row, out);
        if (only_record) stop = true;
    }
    void card(std::uint32_t c, std::size_t line) {
        if (!wanted() || stop) return;
        // Card 0 of a solid element in the two-line form is read as its ids
        // line and its nodes line.
        if (walker->two_line() && (c == s.solid_head || c == s.solid_nodes)) {
            const std::optional<std::uint32_t> f = field_on(0);
            if (!f) return;
            if (c == s.solid_head && *f < 2) found(c, line, *f, 0);
            if (c == s.solid_nodes && *f >= 2) found(c, line, *f - 2, 0);
            return;
        }
        const std::optional<std::uint32_t> f = field_on(c);
        if (!f) return;
        const StructCard& card = s.cards[c];
        const bool per_record = card.kind == ItemKind::Card && card.group == 0;
        found(c, line, *f, per_record ? 0 : rows_seen[card.group] - 1);
    }
    void series(std::uint32_t c, std::size_t line, std::size_t n) {
        if (!wanted() || stop) return;
        const std::optional<std::uint32_t> k = field_on(c);
        if (!k) return;
        // Field k of the card names the k-th value of the run, and row r
        // counts on from there: row r of field k is value k + r.
        for (std::size_t j = 0; j < n && !stop; ++j) {
            const std::size_t at = values_seen + j;
            if (at < *k) continue;
            if (!only_row || at == *only_row + *k) found(c, line, static_cast<std::uint32_t>(j), at - *k);
        }
        values_seen += n;
    }
    void text(std::uint32_t c, std::size_t first, std::size_t) {
        if (wanted() && !stop && field_on(c)) found(c, first, 0, 0);
    }
    bool done() const { return stop; }
};

struct CardLines : QuietVisitor {
    const BlockWalker* walker = nullptr;
    std::string_view body;
    const std::function<void(const CardLine&)>& fn;
    std::size_t current = 0;

    explicit CardLines(const std::function<void(const CardLine&)>& f) : fn(f) {}

    void emit(std::uint32_t card, std::size_t line, std::size_t values) {
        const std::string_view text = walker->lines()[line];
        CardLine out;
        out.line_start = offset_in(body, text);
        out.line_end = out.line_start + text.size();
        out.card = card;
        out.record = current;
        out.values = values;
        fn(out);
    }
    void record_begin(std::size_t r, std::size_t) { current = r; }
    void card(std::uint32_t c, std::size_t line) { emit(c, line, 0); }
    void series(std::uint32_t c, std::size_t line, std::size_t n) { emit(c, line, n); }
    void text(std::uint32_t c, std::size_t first, std::size_t end) {
        for (std::size_t k = first; k < end; ++k) emit(c, k, 0);
    }
    void title(std::size_t line) { emit(kTitleLine, line, 0); }
};

struct Counter : QuietVisitor {
    std::size_t records = 0;
    void record_begin(std::size_t, std::size_t) { ++records; }
};

std::optional<std::int64_t> reference_value(std::string_view bytes) {
    const std::string_view t = trim_field(bytes);
    if (t.empty()) return std::nullopt;
    if (std::optional<std::int64_t> v = parse_int_field(t)) return v;
    if (std::optional<double> x = parse_float_field(t)) return float_to_int(*x);
    return std::nullopt;
}

}  // namespace

RefTarget type_coded_target(const StructField& f, const StructField& type, std::optional<std::string_view> type_bytes) {
    std::int64_t code = type.has_default ? type.default_int : 0;
    if (type_bytes && !trim_field(*type_bytes).empty()) {
        std::optional<std::int64_t> c = reference_value(*type_bytes);
        if (!c) return {};  // a code that cannot be read names nothing
        code = *c;
    }
    if (std::optional<EntityKind> kind = f.type_codes.kind_of(code)) return RefTarget::one(*kind);
    return {};
}

namespace {

struct References : QuietVisitor {
    const CardStructure& s;
    const BlockWalker* walker = nullptr;
    std::string_view body;
    const std::function<void(const ReferenceSite&)>& fn;
    std::size_t current = 0;

    References(const CardStructure& st, const std::function<void(const ReferenceSite&)>& f) : s(st), fn(f) {}

    // The value in slot `slot` of a line read as `plan_card`, for field
    // `field` of card `card` (the same card, except for the two solid cards,
    // which read card 0's fields).
    void report(std::uint32_t plan_card, std::size_t line, std::uint32_t slot, std::uint32_t card, std::uint32_t field) {
        const StructField& f = s.cards[card].fields[field];
        if (f.reference.is_none()) return;
        const std::string_view text = walker->lines()[line];
        const CardPlan& plan = s.cards[plan_card].plans[static_cast<std::size_t>(walker->format())];
        if (slot >= plan.size()) return;
        std::optional<std::string_view> bytes = slot_bytes(text, plan[slot]);
        if (!bytes) return;
        std::optional<std::int64_t> v = reference_value(*bytes);
        if (!v) return;
        ReferenceSite site;
        site.record = current;
        site.card = card;
        site.field = field;
        site.target = f.reference;
        if (f.type_field) {
            // The code sits on the same card, read as a field of this line.
            const std::uint32_t type_slot = slot + (*f.type_field - field);
            site.coded = true;
            site.target = type_coded_target(f, s.cards[card].fields[*f.type_field],
                                            type_slot < plan.size() ? slot_bytes(text, plan[type_slot]) : std::nullopt);
        }
        site.value = *v;
        site.line_start = offset_in(body, text);
        site.line_end = site.line_start + text.size();
        fn(site);
    }
    void record_begin(std::size_t r, std::size_t) { current = r; }
    void card(std::uint32_t c, std::size_t line) {
        const auto fields = static_cast<std::uint32_t>(s.cards[0].fields.size());
        if (s.solid_head != 0 && c == s.solid_head) {
            for (std::uint32_t f = 0; f < 2; ++f) report(c, line, f, 0, f);
        } else if (s.solid_head != 0 && c == s.solid_nodes) {
            for (std::uint32_t f = 2; f < fields; ++f) report(c, line, f - 2, 0, f);
        } else {
            for (std::uint32_t f = 0; f < s.cards[c].fields.size(); ++f) report(c, line, f, c, f);
        }
    }
    void series(std::uint32_t c, std::size_t line, std::size_t n) {
        for (std::uint32_t j = 0; j < n && j < s.cards[c].fields.size(); ++j) report(c, line, j, c, j);
    }
};

}  // namespace

std::optional<FieldSite> locate_field(const CardStructure& s, const StructuredBlock& block, std::size_t record,
                                      std::string_view name, std::size_t row) {
    const StructKey* key = find_key(s, name);
    if (key == nullptr) return std::nullopt;
    BlockWalker walker(s, block.body, block.format, block.form);
    Locator v(s, *key);
    v.walker = &walker;
    v.body = block.body;
    v.only_record = record;
    v.only_row = row;
    std::optional<FieldSite> site;
    v.report = [&](std::size_t, std::size_t, const FieldSite& f) { site = f; };
    walker.walk(v);
    return site;
}

void for_each_field_site(const CardStructure& s, const StructuredBlock& block, std::string_view name,
                         const std::function<void(std::size_t, std::size_t, const FieldSite&)>& fn) {
    const StructKey* key = find_key(s, name);
    if (key == nullptr) return;
    BlockWalker walker(s, block.body, block.format, block.form);
    Locator v(s, *key);
    v.walker = &walker;
    v.body = block.body;
    v.report = fn;
    walker.walk(v);
}

void for_each_card_line(const CardStructure& s, const StructuredBlock& block, const std::function<void(const CardLine&)>& fn) {
    BlockWalker walker(s, block.body, block.format, block.form);
    CardLines v(fn);
    v.walker = &walker;
    v.body = block.body;
    walker.walk(v);
}

std::size_t count_records(const CardStructure& s, const StructuredBlock& block) {
    BlockWalker walker(s, block.body, block.format, block.form);
    Counter v;
    walker.walk(v);
    return v.records;
}

void for_each_reference(const CardStructure& s, const StructuredBlock& block,
                        const std::function<void(const ReferenceSite&)>& fn) {
    BlockWalker walker(s, block.body, block.format, block.form);
    References v(s, fn);
    v.walker = &walker;
    v.body = block.body;
    walker.walk(v);
}

}  // namespace morvik
