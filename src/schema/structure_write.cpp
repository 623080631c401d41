// The structured writer walks each record's items as the block walker reads
// them (structure_walk.hpp), taking values from the columns instead of from
// lines: conditions and counts see the same values a read of the written
// text will see, so the text reads back as the columns.
#include "schema/structure_write.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "parser/cards.hpp"
#include "platform/numbers.hpp"
#include "platform/quote.hpp"

namespace morvik {

namespace {

// Each refusal is an ErrorKind::Usage error built from a message naming the column, row or record
// the columns cannot be written for.
Error refused(std::string message) { return make_error(ErrorKind::Usage, std::move(message)); }

// Renders one row of a column for an error message. Integers print in decimal, floats through
// numbers::format_fixed, and texts quoted, whatever the field's own kind.
std::string show_value(const Column& c, std::size_t row) {
    switch (c.kind) {
        case FieldKind::Int: return std::to_string(c.ints[row]);
        case FieldKind::Float: return numbers::format_fixed(c.floats[row]);
        case FieldKind::Str: return quoted(c.texts[row]);
    }
    return {};
}

// Holds the state of one format_structured call. rows_ counts each group's rows and at_ holds the
// row being written in each group, so row_of and rows_under follow nested tables and sets. slots_
// holds the values that conditions and counts evaluate. run checks the columns once, then
// write_record writes each record in turn.
class Writer {
public:
    // rows_ and at_ start at zero for every group. check_lengths fills rows_ before any record is
    // written.
    Writer(const CardStructure& s, const BlockForm& form, std::span<const GivenColumn> columns)
        : s_(s), form_(form), given_(columns), rows_(s.groups.size(), 0), at_(s.groups.size(), 0) {}

    Result<std::vector<std::string>> run();

private:
    // ---- the columns
    const Column* column(std::uint32_t c) const { return c < given_.size() ? given_[c].values : nullptr; }
    // Uses the caller's label when one is given, else the column's key from the structure, so
    // messages can name columns the caller never labelled.
    std::string label(std::uint32_t c) const {
        return c < given_.size() && !given_[c].label.empty() ? given_[c].label : "columns['" + s_.columns[c].key + "']";
    }
    Result<void> check_lengths();

    // The default a read gives a column's field when its card is absent.
    bool is_default(std::uint32_t c, std::size_t row) const;

    // ---- one record
    Result<void> write_record(std::size_t record, std::string& out);
    Result<void> write_items(std::uint32_t first, std::uint32_t count, std::string& out);
    // values defaults to SIZE_MAX so a card writes all its fields. A series passes the number of
    // values left for its line instead.
    Result<void> write_card(std::uint32_t card, std::string& out, std::size_t values = SIZE_MAX);
    void load_slots(std::uint32_t card);
    bool holds(const StructItem& item);
    std::uint64_t count_of_item(const StructItem& item);
    bool any_value_from(std::uint32_t item) const;  // for more(): a later card holds something
    bool card_has_values(std::uint32_t card) const;
    // More rows than the count field says cannot be read back; fewer can,
    // when nothing follows them in their block (a deck cut short).
    Result<void> check_count(const StructItem& item, std::size_t rows, const char* what);

    // The row of the card's group being written.
    std::size_t row_of(std::uint32_t card) const { return at_[s_.cards[card].group]; }
    // Rows of group g under the current row of its parent: [begin, end).
    std::pair<std::size_t, std::size_t> rows_under(std::uint32_t g) const;

    // Sets `given` to whether the field has a column. A field with no key or no column yields
    // empty text, and write_card leaves such trailing fields off the line.
    Result<std::string> field_text(std::uint32_t card, std::uint32_t field, std::size_t row, bool& given) const;

    const CardStructure& s_;
    const BlockForm& form_;
    std::span<const GivenColumn> given_;
    std::vector<std::size_t> rows_;  // rows of each group
    std::vector<std::size_t> at_;    // current row of each group
    // One value per expression slot, reset to s_.slot_init per record. Each set repetition
    // restores a copy of these values.
    std::vector<ExprValue> slots_;
    // Decoded texts that Str slots are built from, one per slot.
    std::vector<std::string> texts_;
    std::vector<char> written_;      // group-0 columns a present card wrote in this record
    std::uint32_t item_ = 0;         // the top-level item being written (for more())
    // A table, series or set with fewer rows than its count field says: read
    // back, it would run into the next lines, so it must end its block.
    std::optional<std::string> short_;
};

// An offsets column given in any kind other than its own is refused first. Later steps read it
// through ints.
Result<void> Writer::check_lengths() {
    for (std::size_t c = 0; c < s_.columns.size(); ++c) {
        const Column* v = column(static_cast<std::uint32_t>(c));
        if (v && v->kind != s_.columns[c].kind && s_.columns[c].offsets)
            return refused(label(static_cast<std::uint32_t>(c)) + " must be integers (row offsets)");
    }
    // Records: the group-0 columns, or the offsets of a group below.
    std::optional<std::size_t> records;
    for (std::size_t c = 0; c < s_.columns.size(); ++c) {
        const Column* v = column(static_cast<std::uint32_t>(c));
        if (!v || s_.columns[c].group != 0) continue;
        // An offsets column of n+1 entries divides n records. For example [0,2,2,5] gives 3
        // records. An empty offsets column gives 0 rather than wrapping below zero.
        const std::size_t n = s_.columns[c].offsets ? (v->size() == 0 ? 0 : v->size() - 1) : v->size();
        if (records && *records != n)
            return refused("columns of one value per record must be as long as each other: " + label(static_cast<std::uint32_t>(c)) +
                           " has " + std::to_string(n) + " records, others " + std::to_string(*records));
        records = n;
    }
    // With no group-0 column given, there are zero records and run writes nothing.
    rows_[0] = records.value_or(0);
    // Rows of each group: its offsets, agreeing with its value columns.
    for (std::uint32_t g = 1; g < s_.groups.size(); ++g) {
        const StructGroup& group = s_.groups[g];
        const std::uint32_t oc = group.offsets_column;
        std::optional<std::size_t> values;
        std::uint32_t first = 0;
        // Hidden columns are left out of the length check. `first` keeps the last column compared,
        // for the message.
        for (std::uint32_t c : group.columns) {
            const Column* v = column(c);
            if (!v || s_.columns[c].hidden) continue;
            if (values && *values != v->size())
                return refused(label(c) + " has " + std::to_string(v->size()) + " rows, " + label(first) + " " +
                               std::to_string(*values));
            values = v->size();
            first = c;
        }
        const Column* off = column(oc);
        const std::size_t parent_rows = rows_[static_cast<std::size_t>(group.parent)];
        // A group without its offsets column has no rows. Any value column given for it must then
        // be empty.
        if (!off) {
            if (values && *values != 0) return refused(label(first) + " is given without " + label(oc));
            rows_[g] = 0;
            continue;
        }
        // One offset per parent row plus the end. With 3 parent rows and offsets [0,2,2,5], row 0
        // owns rows [0,2), row 1 owns none, row 2 owns [2,5), and the group has 5 rows. The
        // offsets must start at 0 and never fall.
        if (off->ints.size() != parent_rows + 1)
            return refused(label(oc) + " has " + std::to_string(off->ints.size()) + " values, not one more than the " +
                           std::to_string(parent_rows) + " rows it divides");
        if (off->ints.front() != 0) return refused(label(oc) + " does not start at 0");
        for (std::size_t k = 1; k < off->ints.size(); ++k)
            if (off->ints[k] < off->ints[k - 1]) return refused(label(oc) + " falls at " + std::to_string(k));
        rows_[g] = static_cast<std::size_t>(off->ints.back());
        if (values && *values != rows_[g])
            return refused(label(first) + " has " + std::to_string(*values) + " rows, " + label(oc) + " ends at " +
                           std::to_string(rows_[g]));
    }
    return {};
}

// Reads the offsets at the parent's current row. With [0,2,2,5] and the parent at row 2, it gives
// [2,5). A missing offsets column gives an empty range.
std::pair<std::size_t, std::size_t> Writer::rows_under(std::uint32_t g) const {
    const Column* off = column(s_.groups[g].offsets_column);
    if (!off) return {0, 0};
    const std::size_t p = at_[static_cast<std::size_t>(s_.groups[g].parent)];
    return {static_cast<std::size_t>(off->ints[p]), static_cast<std::size_t>(off->ints[p + 1])};
}

// Compares a value with what a read yields for a blank field: the field's default, or 0.0 when it
// has none. NaN matches a NaN default. A blank text is always default. For a numeric field, text
// is parsed first, so "1.0" matches a default of 1. A missing column or an offsets column counts
// as default.
bool Writer::is_default(std::uint32_t c, std::size_t row) const {
    const Column* v = column(c);
    if (!v || s_.columns[c].offsets) return true;
    const StructColumn& col = s_.columns[c];
    const StructField& f = s_.cards[col.card].fields[col.field];
    const double dnum = f.has_default ? (f.kind == FieldKind::Int ? static_cast<double>(f.default_int) : f.default_float) : 0.0;
    switch (v->kind) {
        case FieldKind::Int: return static_cast<double>(v->ints[row]) == dnum;
        case FieldKind::Float: return v->floats[row] == dnum || (std::isnan(v->floats[row]) && std::isnan(dnum));
        case FieldKind::Str: {
            const std::string_view t = trim_field(v->texts[row]);
            if (t.empty()) return true;
            if (f.kind == FieldKind::Str) return f.has_default && t == f.default_text;
            const std::optional<double> x = parse_float_field(t);
            return x && *x == dnum;
        }
    }
    return true;
}

// Only keyed fields count. A card whose given values all equal their defaults reads back the same
// whether or not it is written.
bool Writer::card_has_values(std::uint32_t card) const {
    const StructCard& c = s_.cards[card];
    for (const StructField& f : c.fields)
        if (!f.key.empty() && !is_default(f.column, row_of(card))) return true;
    return false;
}

// Stands in for the walker's more() while writing. Lines remain only if a top-level card from
// `item` onward, or a card of a by_more post option, holds a non-default value.
bool Writer::any_value_from(std::uint32_t item) const {
    for (std::uint32_t k = item; k < s_.top_count; ++k) {
        const StructItem& it = s_.items[k];
        if (it.kind == ItemKind::Card && card_has_values(it.card)) return true;
    }
    for (const StructOption& o : s_.options)
        if (o.post && o.by_more)
            for (std::uint32_t c : o.cards)
                if (card_has_values(c)) return true;
    return false;
}

// Fills the card's slots from the columns at its group's current row, converting as a read would.
// An integer column widens into a float field, and a float column goes through float_to_int into
// an integer field. Text is parsed by the field's kind. Blank text falls back to the default, and
// unparseable text leaves an empty value.
void Writer::load_slots(std::uint32_t card) {
    const StructCard& c = s_.cards[card];
    if (!c.has_slots) return;
    for (const StructField& f : c.fields) {
        if (f.slot < 0) continue;
        const auto slot = static_cast<std::size_t>(f.slot);
        ExprValue v;
        const Column* col = column(f.column);
        const std::size_t row = row_of(card);
        auto fallback = [&] {
            if (!f.has_default) return ExprValue{};
            switch (f.kind) {
                case FieldKind::Int: return ExprValue::of_int(f.default_int);
                case FieldKind::Float: return ExprValue::of_float(f.default_float);
                case FieldKind::Str: return ExprValue::of_text(f.default_text);
            }
            return ExprValue{};
        };
        // A series card's fields hold successive rows of one column, not one value each, so its
        // slots take only defaults.
        if (!col || s_.cards[card].kind == ItemKind::Series) {
            v = fallback();
        } else {
            switch (col->kind) {
                case FieldKind::Int:
                    v = f.kind == FieldKind::Float ? ExprValue::of_float(static_cast<double>(col->ints[row]))
                                                   : ExprValue::of_int(col->ints[row]);
                    break;
                case FieldKind::Float:
                    v = f.kind == FieldKind::Int ? ExprValue::of_int(float_to_int(col->floats[row]))
                                                 : ExprValue::of_float(col->floats[row]);
                    break;
                case FieldKind::Str: {
                    const std::string_view t = trim_field(col->texts[row]);
                    if (t.empty()) {
                        v = fallback();
                    } else if (f.kind == FieldKind::Int) {
                        if (std::optional<std::int64_t> n = parse_int_field(t)) v = ExprValue::of_int(*n);
                    } else if (f.kind == FieldKind::Float) {
                        if (std::optional<double> x = parse_float_field(t)) v = ExprValue::of_float(*x);
                    } else {
                        texts_[slot] = decode_text(t);
                        v = ExprValue::of_text(texts_[slot]);
                    }
                    break;
                }
            }
        }
        slots_[slot] = v;
    }
}

// The low byte of each code word is its op. The costly any_value_from scan runs only when the
// condition uses More, and it starts from the top-level item now being written.
bool Writer::holds(const StructItem& item) {
    if (item.when < 0) return true;
    bool more = false;
    for (std::uint32_t word : s_.code[static_cast<std::size_t>(item.when)])
        if (static_cast<ExprOp>(word & 0xFFu) == ExprOp::More) more = true;
    if (more) more = any_value_from(item_);
    const ExprScope scope{slots_, s_.constants, form_.words, more};
    return truthy(evaluate(s_.code[static_cast<std::size_t>(item.when)], scope));
}

// No count expression means the item reads to the end of its block. UINT64_MAX stands for that,
// and check_count accepts any number of rows against it.
std::uint64_t Writer::count_of_item(const StructItem& item) {
    if (item.count < 0) return UINT64_MAX;
    const ExprScope scope{slots_, s_.constants, form_.words, true};
    return count_of(evaluate(s_.code[static_cast<std::size_t>(item.count)], scope));
}

// If the count field says 4 and the offsets give 6 rows, the write is refused. If it says 6 and
// they give 4, short_ is set, and writing any later card then refuses. For a series of 8 values
// per line, 16 of 20 values pass, but 12 are refused: 12 % 8 leaves a partly filled last line.
Result<void> Writer::check_count(const StructItem& item, std::size_t rows, const char* what) {
    const std::uint64_t counted = count_of_item(item);
    if (counted == UINT64_MAX || counted == rows) return {};
    const std::string said = "record " + std::to_string(at_[0]) + ": its count field says " + std::to_string(counted) +
                             " " + what + ", " + label(s_.groups[item.group].offsets_column) + " gives " +
                             std::to_string(rows);
    if (counted < rows) return refused(said);
    // A short series reads back only in whole lines: a partly filled last
    // line would be read as full, its blank slots as values.
    const std::size_t per_line = item.kind == ItemKind::Series ? s_.cards[item.card].fields.size() : 1;
    if (per_line > 1 && rows % per_line != 0) return refused(said);
    short_ = said;
    return {};
}

// An integer column is written as an integer into any field. A float into an integer field must be
// whole and below 9.2e18 in size so the int64 cast holds: 3.0 writes "3", and 3.5 is refused.
Result<std::string> Writer::field_text(std::uint32_t card, std::uint32_t field, std::size_t row, bool& given) const {
    const StructField& f = s_.cards[card].fields[field];
    const Column* col = f.key.empty() ? nullptr : column(f.column);
    given = col != nullptr;
    if (!col) return std::string();
    std::string out;
    switch (col->kind) {
        case FieldKind::Int: numbers::append_int(out, col->ints[row]); break;
        case FieldKind::Float: {
            const double x = col->floats[row];
            if (f.kind == FieldKind::Int) {
                if (!(std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 9.2e18))
                    return refused(label(f.column) + "[" + std::to_string(row) + "] is " + numbers::format_fixed(x) +
                                   ", not a whole number for the integer field " + f.key);
                numbers::append_int(out, static_cast<std::int64_t>(x));
            } else {
                numbers::append_fixed(out, x);
            }
            break;
        }
        case FieldKind::Str: out = col->texts[row]; break;
    }
    if (out.find_first_of("\r\n") != std::string::npos)
        return refused(label(f.column) + "[" + std::to_string(row) + "] holds a line break, which would end its card: " +
                       quoted(out));
    return out;
}

// last counts fields up to the last one given, so the line stops there. Group-0 cards mark every
// field they have as written, which write_record's final check relies on.
Result<void> Writer::write_card(std::uint32_t card, std::string& out, std::size_t values) {
    if (short_)
        return refused(*short_ + ", and cards follow it in the record: they would be read as its rows");
    const StructCard& c = s_.cards[card];
    const std::size_t row = row_of(card);
    const std::size_t n = std::min(values, c.fields.size());
    std::vector<std::string> texts(n);
    std::size_t last = 0;  // fields up to the last one given
    bool comma = false;
    for (std::size_t k = 0; k < n; ++k) {
        // A series line holds the next values of its one column.
        const std::size_t value_row = c.kind == ItemKind::Series ? row + k : row;
        bool given = false;
        Result<std::string> t = field_text(card, c.kind == ItemKind::Series ? 0 : static_cast<std::uint32_t>(k), value_row, given);
        if (!t) return t.error();
        texts[k] = std::move(t).value();
        if (given) last = k + 1;
        comma = comma || texts[k].find(',') != std::string::npos;
    }
    if (c.group == 0)
        for (const StructField& f : c.fields)
            if (f.column < written_.size()) written_[f.column] = 1;
    std::string line;
    const columnar::CardPlan& plan = c.plans[0];
    const bool text_card = plan.size() == 1 && plan[0].text_line;
    // Fixed columns, using the card's plan at index 0. Strings are left-aligned and padded, except
    // the last one written. Numbers are right-aligned: "12" in width 8 gets six spaces first.
    if (text_card || comma) {
        // In its columns: a text card is read whole; a text with a comma
        // would split a free-format card.
        for (std::size_t k = 0; k < last; ++k) {
            const std::uint64_t width = plan[k].width;
            const std::string& t = texts[k];
            if (!text_card && t.size() > width)
                return refused(label(c.fields[k].column) + "[" + std::to_string(row) +
                               "] holds a comma and is wider than its " + std::to_string(width) +
                               " columns: it can be written neither in free format nor in its columns: " + quoted(t));
            if (text_card && t.size() > width)
                return refused(label(c.fields[k].column) + "[" + std::to_string(row) + "] is longer than its " +
                               std::to_string(width) + "-column text field: " + quoted(t));
            // Cannot wrap: every text longer than its width was refused just above.
            const std::size_t pad = static_cast<std::size_t>(width - t.size());
            if (c.fields[k].kind == FieldKind::Str) {
                line += t;
                if (k + 1 < last) line.append(pad, ' ');
            } else {
                line.append(pad, ' ');
                line += t;
            }
        }
    } else {
        // Free format: the given values joined by commas, with nothing after the last given field.
        for (std::size_t k = 0; k < last; ++k) {
            if (k) line.push_back(',');
            line += texts[k];
        }
    }
    // After leading blanks, a '$' would read as a comment line; a '*' in the first column would
    // read as a keyword line. Either would break the record.
    const std::size_t q = line.find_first_not_of(" \t");
    if (q != std::string::npos && (line[q] == '$' || (q == 0 && line[q] == '*')))
        return refused("record " + std::to_string(at_[0]) + ": a card would start with '" + std::string(1, line[q]) +
                       "' (a " + (line[q] == '$' ? "comment" : "keyword") + " line): " + quoted(line));
    out += line;
    out.push_back('\n');
    return {};
}

// Follows read_items' order. A condition that does not read the card's own fields is tested before
// the item. When it fails, a table, series or set that the offsets still give rows to is refused.
// item_ tracks the top-level item for more().
Result<void> Writer::write_items(std::uint32_t first, std::uint32_t count, std::string& out) {
    for (std::uint32_t k = first; k < first + count; ++k) {
        const StructItem& it = s_.items[k];
        if (first == 0) item_ = k;
        const bool self = it.self_conditional;
        if (it.when >= 0 && !self && !holds(it)) {
            // Rows of a table, series or set the record does not hold.
            if (it.kind != ItemKind::Card) {
                const auto [b, e] = rows_under(it.group);
                if (e > b) return refused(label(s_.groups[it.group].offsets_column) + " gives rows to record " +
                                          std::to_string(at_[0]) + ", which does not hold them (its condition fails)");
            }
            continue;
        }
        switch (it.kind) {
            case ItemKind::Card: {
                // The condition needs the card's own values. When it fails, the slots go back to
                // their values before the card, and the card is skipped.
                if (self) {
                    // The condition reads the card's own values.
                    std::vector<ExprValue> before = slots_;
                    load_slots(it.card);
                    if (!holds(it)) {
                        slots_ = std::move(before);
                        break;
                    }
                } else {
                    load_slots(it.card);
                }
                if (Result<void> r = write_card(it.card, out); !r) return r;
                break;
            }
            case ItemKind::Table: {
                const auto [b, e] = rows_under(it.group);
                if (Result<void> c = check_count(it, e - b, "rows"); !c) return c;
                for (std::size_t r = b; r < e; ++r) {
                    // Setting the group's row lets row_of and load_slots read this row.
                    at_[it.group] = r;
                    load_slots(it.card);
                    if (Result<void> w = write_card(it.card, out); !w) return w;
                }
                break;
            }
            case ItemKind::Series: {
                const auto [b, e] = rows_under(it.group);
                if (Result<void> c = check_count(it, e - b, "values"); !c) return c;
                const std::size_t per_line = s_.cards[it.card].fields.size();
                // 13 values at 8 per line are written as a card of 8, then a card of 5.
                for (std::size_t r = b; r < e && per_line > 0; r += per_line) {
                    at_[it.group] = r;
                    if (Result<void> w = write_card(it.card, out, std::min(per_line, e - r)); !w) return w;
                }
                break;
            }
            case ItemKind::Text: {
                // The text comes from the first field's column, at the card's row. A non-text
                // column writes nothing.
                const Column* col = column(s_.cards[it.card].fields.empty() ? 0 : s_.cards[it.card].fields[0].column);
                if (col && col->kind == FieldKind::Str) {
                    const std::string& t = col->texts[row_of(it.card)];
                    std::string_view rest = t;
                    while (!rest.empty()) {
                        const std::size_t nl = rest.find('\n');
                        std::string_view line = rest.substr(0, nl);
                        const std::size_t q = line.find_first_not_of(" \t");
                        if (q != std::string_view::npos && (line[q] == '$' || (q == 0 && line[q] == '*')))
                            return refused(label(s_.cards[it.card].fields[0].column) + ": a line would start a comment or keyword: " +
                                           quoted(std::string(line)));
                        out.append(line);
                        out.push_back('\n');
                        // A trailing newline ends the loop without adding an empty line: "a\nb\n"
                        // writes two lines.
                        if (nl == std::string_view::npos) break;
                        rest.remove_prefix(nl + 1);
                    }
                }
                break;
            }
            // Each repetition starts from the record's slots, as the walker restores its outer
            // snapshot, so one repetition's values never reach the next.
            case ItemKind::Set: {
                const auto [b, e] = rows_under(it.group);
                if (Result<void> c = check_count(it, e - b, "repetitions"); !c) return c;
                const std::vector<ExprValue> outer = slots_;
                for (std::size_t r = b; r < e; ++r) {
                    slots_ = outer;
                    at_[it.group] = r;
                    if (Result<void> w = write_items(it.first_child, it.child_count, out); !w) return w;
                }
                slots_ = outer;
                break;
            }
        }
    }
    return {};
}

// Resets per-record state first: short_, the slots, their texts and the written marks.
Result<void> Writer::write_record(std::size_t record, std::string& out) {
    at_[0] = record;
    short_.reset();
    slots_ = s_.slot_init;
    texts_.assign(slots_.size(), std::string());
    written_.assign(s_.columns.size(), 0);
    for (std::uint32_t o : form_.options) {
        const StructOption& opt = s_.options[o];
        if (opt.post || opt.by_more) continue;
        for (std::uint32_t c : opt.cards) {
            load_slots(c);
            if (Result<void> r = write_card(c, out); !r) return r;
        }
    }
    if (Result<void> r = write_items(0, s_.top_count, out); !r) return r;
    for (std::uint32_t o : form_.options) {
        const StructOption& opt = s_.options[o];
        if (!opt.post || opt.by_more) continue;
        for (std::uint32_t c : opt.cards) {
            load_slots(c);
            if (Result<void> r = write_card(c, out); !r) return r;
        }
    }
    // Optional cards read while lines remain: written up to the last one
    // that holds something, those before it as they are.
    std::size_t last = 0;
    // last is one past the last by_more option with a card holding values. The walker reads these
    // options in order while lines remain, so the earlier ones must be written even when empty.
    for (std::size_t o = 0; o < s_.options.size(); ++o)
        if (s_.options[o].by_more)
            for (std::uint32_t c : s_.options[o].cards)
                if (card_has_values(c)) last = o + 1;
    for (std::size_t o = 0; o < last; ++o) {
        if (!s_.options[o].by_more) continue;
        for (std::uint32_t c : s_.options[o].cards)
            if (Result<void> r = write_card(c, out); !r) return r;
    }
    // A value no card of the record wrote would not read back.
    for (std::uint32_t c = 0; c < s_.columns.size(); ++c) {
        const StructColumn& col = s_.columns[c];
        if (col.group != 0 || col.offsets || col.hidden || written_[c] || !column(c)) continue;
        // A non-default value in a group-0 column that no card wrote would read back as its
        // default, so it is refused. The exception is a field of a by_more option's card.
        if (!is_default(c, record)) {
            bool by_more = false;
            for (const StructOption& o : s_.options)
                for (std::uint32_t oc : o.cards)
                    by_more = by_more || (oc == col.card && o.by_more);
            if (by_more) continue;
            return refused(label(c) + "[" + std::to_string(record) + "] is " + show_value(*column(c), record) +
                           ", but record " + std::to_string(record) +
                           " holds no card with that field (its condition fails, or the keyword's name does not "
                           "select its option)");
        }
    }
    return {};
}

// Column lengths are checked once, before any record is written.
Result<std::vector<std::string>> Writer::run() {
    if (Result<void> r = check_lengths(); !r) return r.error();
    // Records are told apart by their cards, unless the structure reads to
    // the end of its block or while lines remain: then one block each.
    bool own_block = form_.title_line;
    // A record gets a block of its own when the form has a title line, when an item reads to the
    // block's end, or when anything depends on lines remaining. Otherwise records share one block.
    for (const StructItem& it : s_.items)
        own_block = own_block || (it.kind != ItemKind::Card && it.count < 0);
    for (const StructOption& o : s_.options) own_block = own_block || o.by_more;
    for (const auto& code : s_.code)
        for (std::uint32_t word : code) own_block = own_block || static_cast<ExprOp>(word & 0xFFu) == ExprOp::More;
    std::vector<std::string> blocks;
    std::string body;
    for (std::size_t r = 0; r < rows_[0]; ++r) {
        // An empty line fills the title line each block starts with.
        if (own_block && form_.title_line) body += "\n";  // the title line the name asks for
        if (Result<void> w = write_record(r, body); !w) return w.error();
        // A short record also closes its block, so the next record's cards are not read as its
        // rows.
        if (own_block || short_) {
            blocks.push_back(std::move(body));
            body.clear();
        }
    }
    // The records written since the last closed block form the final one.
    if (!body.empty()) blocks.push_back(std::move(body));
    return blocks;
}

}  // namespace

// Builds one Writer over the structure, the form and the given columns, then returns the text of
// each block it writes, or its first refusal.
Result<std::vector<std::string>> format_structured(const CardStructure& s, const BlockForm& form,
                                                   std::span<const GivenColumn> columns) {
    return Writer(s, form, columns).run();
}

}  // namespace morvik
