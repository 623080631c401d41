// The columnar read: block selection, records, and the serial and parallel
// walks over the selected bodies.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file/keyword_text.hpp"
#include "parser/ascii.hpp"
#include "parser/cards.hpp"
#include "parser/fields.hpp"
#include "schema/card_reader.hpp"
#include "schema/columnar.hpp"
#include "schema/group_read.hpp"

namespace morvik {

namespace {

using columnar::AppendSink;
using columnar::CardPlan;
using columnar::plan_cards;
using columnar::read_card_line;

struct Body {
    std::string_view text;
    CardFormat format;
};

// The bodies to read; a body `body_text` gives another text for is read
// from that text, kept in `texts`.
std::vector<Body> select_bodies(const std::vector<const KeywordText*>& files, std::string_view keyword,
                                const BodyText& body_text, std::deque<std::string>& texts) {
    std::vector<Body> bodies;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const KeywordText* file = files[f];
        if (file == nullptr) continue;
        std::string_view bytes = file->bytes();
        for (std::size_t k = 0; k < file->blocks.size(); ++k) {
            const BlockSpan& span = file->blocks[k];
            if (!block_name_matches(block_name_bytes(bytes, span), keyword)) continue;
            Body body{block_body(bytes, span), span.card_format};
            if (body_text) {
                if (std::optional<std::string> text = body_text(f, k, body.text, body.format)) {
                    texts.push_back(std::move(*text));
                    body.text = texts.back();
                }
            }
            bodies.push_back(body);
        }
    }
    return bodies;
}

// Without repeat: one record per block, from its first C data lines; a block
// with fewer lines gives none.
void read_first_groups(const std::vector<Body>& bodies, const std::vector<CardPlan> (&plans)[2],
                       std::vector<Column>& cols) {
    const std::size_t c_count = plans[0].size();
    AppendSink sink{&cols};
    std::vector<std::string_view> group;
    group.reserve(c_count);
    for (const Body& body : bodies) {
        group.clear();
        for_each_data_line(body.text, [&](std::string_view line) -> bool {
            group.push_back(line);
            return group.size() < c_count;
        });
        if (group.size() != c_count) continue;
        const std::vector<CardPlan>& plan = plans[static_cast<std::size_t>(body.format)];
        for (std::size_t k = 0; k < c_count; ++k) read_card_line(group[k], plan[k], sink);
    }
}

}  // namespace

bool block_name_matches(std::string_view name, std::string_view keyword) {
    if (keyword.empty()) return name.empty() || !is_valid_utf8(name);
    // Equal up to ASCII case to a valid UTF-8 keyword, so valid itself.
    return ascii_iequals(name, keyword);
}

ColumnTable read_columns(const std::vector<const KeywordText*>& files, const KeywordSchema& schema) {
    return read_columns(files, schema, BodyText());
}

ColumnTable read_columns(const std::vector<const KeywordText*>& files, const KeywordSchema& schema,
                         const BodyText& body_text) {
    ColumnTable table;
    std::vector<Column> cols;
    std::vector<std::string> names;
    for (const auto& card : schema.cards) {
        for (const FieldSpec& f : card) {
            names.push_back(f.name);
            cols.push_back(Column{f.kind, f.count == 0 ? 1 : f.count, {}, {}, {}});
        }
    }
    if (!cols.empty()) {
        std::deque<std::string> texts;
        const std::vector<Body> bodies = select_bodies(files, schema.keyword, body_text, texts);
        const std::vector<CardPlan> plans[2] = {plan_cards(schema, CardFormat::Standard),
                                                plan_cards(schema, CardFormat::Long)};
        if (schema.repeat) {
            // Groups of C lines through every block: the parallel group read.
            columnar::GroupLayout layouts[2];
            for (std::size_t f = 0; f < 2; ++f)
                for (const CardPlan& p : plans[f]) layouts[f].lines.push_back(&p);
            std::vector<columnar::GroupBody> groups;
            groups.reserve(bodies.size());
            for (const Body& b : bodies) groups.push_back({b.text, &layouts[static_cast<std::size_t>(b.format)]});
            columnar::read_fixed_groups(groups, cols, columnar::GroupReadOptions{});
        } else {
            read_first_groups(bodies, plans, cols);
        }
    }
    table.columns.reserve(cols.size());
    for (std::size_t i = 0; i < cols.size(); ++i) table.columns.emplace_back(std::move(names[i]), std::move(cols[i]));
    return table;
}

}  // namespace morvik
