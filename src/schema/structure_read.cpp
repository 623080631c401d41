// The table of a built-in keyword: blocks walked by their card structure
// into columns, or, for keywords whose records are fixed groups of lines,
// read in parallel.
#include "schema/structure_read.hpp"

#include <string>
#include <utility>

#include "parser/cards.hpp"
#include "schema/card_reader.hpp"
#include "schema/group_read.hpp"
#include "schema/structure_walk.hpp"

namespace morvik {

namespace {

using columnar::CardPlan;
using columnar::CardPlanner;
using columnar::FieldPlan;
using columnar::slot_bytes;

using columnar::AppendSink;

// The table of the columns read, without the hidden ones (placeholders).
ColumnTable handed_out(const CardStructure& s, std::vector<Column>&& cols) {
    ColumnTable table;
    table.columns.reserve(cols.size());
    for (std::size_t c = 0; c < cols.size(); ++c)
        if (!s.columns[c].hidden) table.columns.emplace_back(s.columns[c].key, std::move(cols[c]));
    return table;
}

// The value a column takes in a row whose card is absent.
struct ColumnDefault {
    std::int64_t i = 0;
    double f = 0.0;
    const std::string* text = nullptr;
};

// Builds the columns from the walk's events. Opening a row gives every
// column of its group the default value; the cards read then overwrite their
// fields in that row.
class ColumnBuilder {
public:
    explicit ColumnBuilder(const CardStructure& s) : s_(s), cols_(s.columns.size()), rows_(s.groups.size(), 0) {
        defaults_.resize(s.columns.size());
        for (std::size_t c = 0; c < s.columns.size(); ++c) {
            const StructColumn& col = s.columns[c];
            cols_[c].kind = col.kind;
            cols_[c].count = 1;
            if (col.offsets) continue;
            const StructField& f = s.cards[col.card].fields[col.field];
            if (f.has_default) defaults_[c] = ColumnDefault{f.default_int, f.default_float, &f.default_text};
        }
    }

    void set_block(const BlockWalker& walker) {
        lines_ = &walker.lines();
        format_ = walker.format();
    }

    // ---- the walk's events
    void record_begin(std::size_t, std::size_t) { open_row(0); }
    void row_begin(std::uint32_t group) { open_row(group); }
    void card(std::uint32_t c, std::size_t line) {
        RowSink sink{this};
        columnar::read_card_line((*lines_)[line], s_.cards[c].plans[static_cast<std::size_t>(format_)], sink);
    }
    void series(std::uint32_t c, std::size_t line, std::size_t n) {
        const CardPlan& plan = s_.cards[c].plans[static_cast<std::size_t>(format_)];
        AppendSink sink{&cols_};
        columnar::read_card_line((*lines_)[line], std::span<const FieldPlan>(plan.data(), std::min(n, plan.size())), sink);
        rows_[s_.cards[c].group] += n;
    }
    void text(std::uint32_t c, std::size_t first, std::size_t end) {
        // The lines as written, one after another, each without its trailing
        // blanks and decoded on its own.
        std::string joined;
        for (std::size_t k = first; k < end; ++k) {
            std::string_view line = (*lines_)[k];
            while (!line.empty() && is_blank_byte(line.back())) line.remove_suffix(1);
            if (k != first) joined.push_back('\n');
            joined += decode_text(line);
        }
        const StructCard& card = s_.cards[c];
        if (card.fields.empty()) return;
        const std::uint32_t col = card.plans[0][0].column;
        cols_[col].texts[rows_[card.group] - 1] = std::move(joined);
    }
    void title(std::size_t) {}
    void record_end() {}
    bool done() const { return false; }

    ColumnTable finish() {
        for (std::size_t g = 1; g < s_.groups.size(); ++g) cols_[s_.groups[g].offsets_column].ints.push_back(static_cast<std::int64_t>(rows_[g]));
        return handed_out(s_, std::move(cols_));
    }

private:
    // Writes the fields of a card into the current row of their group.
    struct RowSink {
        ColumnBuilder* b;
        std::size_t row(std::uint32_t c) const { return b->rows_[b->s_.columns[c].group] - 1; }
        std::int64_t* int_row(std::uint32_t c, std::uint64_t) { return b->cols_[c].ints.data() + row(c); }
        double* float_row(std::uint32_t c, std::uint64_t) { return b->cols_[c].floats.data() + row(c); }
        std::string* text_row(std::uint32_t c, std::uint64_t) { return b->cols_[c].texts.data() + row(c); }
    };

    void open_row(std::uint32_t g) {
        const StructGroup& group = s_.groups[g];
        for (std::uint32_t child : group.children)
            cols_[s_.groups[child].offsets_column].ints.push_back(static_cast<std::int64_t>(rows_[child]));
        for (std::uint32_t c : group.columns) {
            Column& col = cols_[c];
            const ColumnDefault& d = defaults_[c];
            switch (col.kind) {
                case FieldKind::Int: col.ints.push_back(d.i); break;
                case FieldKind::Float: col.floats.push_back(d.f); break;
                case FieldKind::Str: col.texts.push_back(d.text ? *d.text : std::string()); break;
            }
        }
        ++rows_[g];
    }

    const CardStructure& s_;
    std::vector<Column> cols_;
    std::vector<ColumnDefault> defaults_;
    std::vector<std::uint64_t> rows_;  // rows opened so far, per group
    const std::vector<std::string_view>* lines_ = nullptr;
    CardFormat format_ = CardFormat::Standard;
};

// Keywords whose every record is the same few lines: the parallel group read,
// with each block's layout chosen for its format (and, for solid elements,
// for the one- or two-line form its first line shows).
ColumnTable read_fixed(const CardStructure& s, std::span<const StructuredBlock> blocks,
                       const StructuredReadOptions& options) {
    columnar::GroupLayout plain[2], two_line[2];
    for (std::size_t f = 0; f < 2; ++f) {
        for (std::uint32_t k = 0; k < s.top_count; ++k) plain[f].lines.push_back(&s.cards[s.items[k].card].plans[f]);
        if (s.solid_head == 0) continue;
        two_line[f].lines.push_back(&s.cards[s.solid_head].plans[f]);
        two_line[f].lines.push_back(&s.cards[s.solid_nodes].plans[f]);
        for (std::uint32_t k = 1; k < s.top_count; ++k) two_line[f].lines.push_back(&s.cards[s.items[k].card].plans[f]);
    }
    std::vector<columnar::GroupBody> bodies;
    bodies.reserve(blocks.size());
    for (const StructuredBlock& b : blocks) {
        const auto f = static_cast<std::size_t>(b.format);
        const columnar::GroupLayout* layout = &plain[f];
        if (s.solid_head != 0) {
            std::string_view first;
            bool any = false;
            for_each_data_line(b.body, [&](std::string_view line) {
                first = line;
                any = true;
                return false;
            });
            if (any && solid_ids_only(s, first, b.format)) layout = &two_line[f];
        }
        bodies.push_back(columnar::GroupBody{b.body, layout});
    }
    std::vector<Column> cols(s.columns.size());
    for (std::size_t c = 0; c < cols.size(); ++c) {
        cols[c].kind = s.columns[c].kind;
        cols[c].count = 1;
    }
    columnar::GroupReadOptions group_options;
    group_options.keep_partial = true;  // an element short of its last lines: those cards take their defaults
    group_options.min_chunk_bytes = options.min_chunk_bytes;
    columnar::read_fixed_groups(bodies, cols, group_options);
    return handed_out(s, std::move(cols));
}

}  // namespace

ColumnTable read_structured(const CardStructure& s, std::span<const StructuredBlock> blocks,
                            const StructuredReadOptions& options) {
    bool plain = s.fixed_group;
    for (const StructuredBlock& b : blocks) plain = plain && !b.form.title_line;
    if (plain) return read_fixed(s, blocks, options);

    ColumnBuilder builder(s);
    for (const StructuredBlock& b : blocks) {
        BlockWalker walker(s, b.body, b.format, b.form);
        builder.set_block(walker);
        walker.walk(builder);
    }
    return builder.finish();
}

}  // namespace morvik
