// Card lines and the card structure: blank cards against a plain reading,
// the parallel group read cut into chunks of a line or less against one
// chunk, the structure's parallel read against its line-by-line walk, the
// expression machine's rules, and random bytes through every reader of a
// structure (nothing fails, the tables stay consistent).
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "keywords/library.hpp"
#include "parser/cards.hpp"
#include "schema/group_read.hpp"
#include "schema/structure.hpp"
#include "schema/structure_read.hpp"
#include "schema/structure_walk.hpp"

namespace {

using morvik::CardFormat;
using morvik::CardStructure;
using morvik::Column;
using morvik::ColumnTable;
using morvik::ExprValue;
using morvik::FieldKind;

std::size_t pick(std::mt19937_64& rng, std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

std::string random_body(std::mt19937_64& rng, std::size_t lines) {
    static const char* const shapes[] = {
        "", "   ", "\t \r", "$ comment", "   $ indented", "       1       2", "3,4", "      -5", " 6 ,7.5,",
        "\r", "12345678", "       9      10      11      12      13      14      15      16      17      18",
        "-----BEGIN PGP MESSAGE-----", "  -----END PGP MESSAGE-----", "hQEMA5xT3kz4", "      -1",
    };
    std::string out;
    for (std::size_t i = 0; i < lines; ++i) {
        out += shapes[pick(rng, sizeof shapes / sizeof *shapes)];
        out += pick(rng, 4) == 0 ? "\r\n" : "\n";
    }
    if (!out.empty() && pick(rng, 3) == 0) out.pop_back();
    return out;
}

// The card lines of a body, plainly: comments and encrypted sections (from a
// BEGIN marker line to an END marker line; a stray END line alone) dropped,
// a blank line kept only when a card line follows it.
std::vector<std::string> plain_data_lines(const std::string& body) {
    std::vector<std::string> out, held;
    std::size_t pos = 0;
    bool secret = false;
    while (pos < body.size()) {
        std::size_t nl = body.find('\n', pos);
        std::string line = body.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? body.size() : nl + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        const std::size_t q = line.find_first_not_of(" \t");
        const std::string trimmed = q == std::string::npos ? std::string() : line.substr(q);
        const bool begin = trimmed.rfind("-----BEGIN PGP MESSAGE-----", 0) == 0;
        const bool end = trimmed.rfind("-----END PGP MESSAGE-----", 0) == 0;
        if (secret || begin || end) {
            secret = (secret || begin) && !end;
            continue;
        }
        if (q == std::string::npos) {
            held.push_back(line);
        } else if (line[q] != '$') {
            out.insert(out.end(), held.begin(), held.end());
            held.clear();
            out.push_back(line);
        }
    }
    return out;
}

bool same_values(const Column& a, const Column& b) {
    if (a.kind != b.kind || a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        switch (a.kind) {
            case FieldKind::Int: if (a.ints[i] != b.ints[i]) return false; break;
            case FieldKind::Float:
                if (!(a.floats[i] == b.floats[i] || (std::isnan(a.floats[i]) && std::isnan(b.floats[i])))) return false;
                break;
            case FieldKind::Str: if (a.texts[i] != b.texts[i]) return false; break;
        }
    }
    return true;
}

bool same_tables(const ColumnTable& a, const ColumnTable& b) {
    if (a.columns.size() != b.columns.size()) return false;
    for (std::size_t c = 0; c < a.columns.size(); ++c)
        if (a.columns[c].first != b.columns[c].first || !same_values(a.columns[c].second, b.columns[c].second))
            return false;
    return true;
}

}  // namespace

TEST(blank_lines_inside_a_body_are_cards) {
    std::mt19937_64 rng(0xb1a4c);
    for (std::uint64_t round = 0; round < morvik::check::rounds(20'000); ++round) {
        const std::string body = random_body(rng, pick(rng, 12));
        std::vector<std::string> got;
        morvik::for_each_data_line(body, [&](std::string_view line) { got.emplace_back(line); });
        CHECK_EQ_FOR(got.size(), plain_data_lines(body).size(), body);
        if (got != plain_data_lines(body)) morvik::check::fail(__FILE__, __LINE__, "data lines differ for:\n" + body);
    }
    // raw cards: a blank card is an empty list; none after the last card
    const auto cards = morvik::raw_cards("\n1\n$c\n  \n2\n\n", CardFormat::Standard);
    CHECK_EQ(cards.size(), std::size_t{4});
    CHECK(cards[0].empty() && cards[2].empty() && cards[1].size() == 1 && cards[3].size() == 1);
}

TEST(group_read_in_tiny_chunks_equals_one_chunk) {
    using namespace morvik::columnar;
    std::mt19937_64 rng(0x6a0c);
    for (std::uint64_t round = 0; round < morvik::check::rounds(3'000); ++round) {
        const std::size_t g = 1 + pick(rng, 3);
        // line k of a record: an int of 8 columns into column k, a float after it into column g + k
        std::vector<CardPlan> plans(g);
        for (std::size_t k = 0; k < g; ++k) {
            CardPlanner planner(CardFormat::Standard);
            planner.add(plans[k], static_cast<std::uint32_t>(k), FieldKind::Int, 8, 1);
            planner.add(plans[k], static_cast<std::uint32_t>(g + k), FieldKind::Float, 8, 1).default_float = 0.25;
        }
        GroupLayout layout;
        for (const CardPlan& p : plans) layout.lines.push_back(&p);
        std::vector<std::string> bodies(1 + pick(rng, 3));
        std::vector<GroupBody> groups;
        for (std::string& b : bodies) {
            b = random_body(rng, pick(rng, 15));
            groups.push_back(GroupBody{b, &layout});
        }
        for (bool keep_partial : {false, true}) {
            std::vector<std::vector<Column>> results;
            for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 30}) {
                std::vector<Column> cols(2 * g);
                for (std::size_t c = 0; c < 2 * g; ++c) cols[c].kind = c < g ? FieldKind::Int : FieldKind::Float;
                read_fixed_groups(groups, cols, GroupReadOptions{keep_partial, chunk});
                results.push_back(std::move(cols));
            }
            for (std::size_t r = 1; r < results.size(); ++r)
                for (std::size_t c = 0; c < 2 * g; ++c)
                    if (!same_values(results[r][c], results[0][c]))
                        morvik::check::fail(__FILE__, __LINE__, "chunked read differs for:\n" + bodies[0]);
            // records: per body, full groups (and a partial one when kept)
            std::size_t want = 0;
            for (const std::string& b : bodies) {
                const std::size_t lines = plain_data_lines(b).size();
                want += keep_partial ? (lines + g - 1) / g : lines / g;
            }
            CHECK_EQ(results[0][0].size(), want);
        }
    }
}

// A walk splits the body's lines off in batches as it reaches them. Long
// bodies, whose batch edges fall among blank runs, comments and CR endings,
// split into the lines a plain reading gives, and a walk that stops at one
// record finds the field where the walk of the whole block finds it.
TEST(walks_split_lines_as_they_reach_them) {
    std::mt19937_64 rng(0x5b117);
    for (const char* name : {"PART", "SET_NODE_LIST", "DEFINE_CURVE", "SECTION_SHELL", "MAT_ELASTIC"}) {
        const auto entry = morvik::KeywordLibrary::lookup(name);
        CHECK(entry.has_value());
        if (!entry) continue;
        const CardStructure& s = morvik::structure_of(*entry);
        const std::string field = s.cards[s.items[0].card].fields[0].name;
        for (std::uint64_t round = 0; round < morvik::check::rounds(40); ++round) {
            const std::string body = random_body(rng, 100 + pick(rng, 1500));
            const morvik::BlockForm form;
            morvik::BlockWalker walker(s, body, CardFormat::Standard, form);
            std::vector<std::string> got(walker.all_lines().begin(), walker.all_lines().end());
            if (got != plain_data_lines(body)) morvik::check::fail(__FILE__, __LINE__, std::string(name) + ": lines differ");

            const morvik::StructuredBlock block{body, CardFormat::Standard, {}};
            std::vector<std::pair<std::size_t, morvik::FieldSite>> firsts;  // the row-0 site of each record
            morvik::for_each_field_site(s, block, field, [&](std::size_t record, std::size_t row, const morvik::FieldSite& site) {
                if (row == 0) firsts.emplace_back(record, site);
            });
            for (int k = 0; k < 8 && !firsts.empty(); ++k) {
                const auto& [record, want] = firsts[pick(rng, firsts.size())];
                const std::optional<morvik::FieldSite> site = morvik::locate_field(s, block, record, field);
                CHECK(site.has_value());
                if (site) CHECK(site->line_start == want.line_start && site->field_start == want.field_start &&
                                site->field_end == want.field_end);
            }
        }
    }
}

TEST(fixed_structures_read_in_parallel_as_walked) {
    // The parallel read of keywords whose records are fixed groups of lines
    // gives what the line-by-line walk of the same structure gives.
    std::mt19937_64 rng(0xf1ed);
    for (const char* name : {"NODE", "ELEMENT_SHELL", "ELEMENT_BEAM_OFFSET", "ELEMENT_SOLID", "ELEMENT_SOLID_ORTHO",
                             "HOURGLASS_HOURGLASS"}) {
        const auto entry = morvik::KeywordLibrary::lookup(name);
        CHECK(entry.has_value());
        if (!entry) continue;
        const CardStructure& fixed = morvik::structure_of(*entry);
        CHECK(fixed.fixed_group);
        CardStructure walked = fixed;  // its plans still point at `fixed`'s defaults, which outlive it
        walked.fixed_group = false;
        for (std::uint64_t round = 0; round < morvik::check::rounds(300); ++round) {
            std::vector<std::string> bodies(1 + pick(rng, 3));
            std::vector<morvik::StructuredBlock> blocks;
            for (std::string& b : bodies) {
                b = random_body(rng, pick(rng, 12));
                if (pick(rng, 3) == 0) b = "       1       2\n" + b;  // a solid's two-line form
                blocks.push_back({b, pick(rng, 4) == 0 ? CardFormat::Long : CardFormat::Standard, {}});
            }
            const ColumnTable a = morvik::read_structured(fixed, blocks, {1});
            const ColumnTable b = morvik::read_structured(walked, blocks);
            if (!same_tables(a, b)) morvik::check::fail(__FILE__, __LINE__, std::string(name) + ": differs for:\n" + bodies[0]);
        }
    }
}

namespace {

std::uint32_t op(morvik::ExprOp o, std::uint32_t arg = 0) { return static_cast<std::uint32_t>(o) | (arg << 8); }

ExprValue run(const std::vector<std::uint32_t>& code, const std::vector<ExprValue>& slots,
              const morvik::ExprConstants& constants, bool more = false) {
    std::vector<std::string> words{"ID"};
    return morvik::evaluate(code, morvik::ExprScope{slots, &constants, words, more});
}

}  // namespace

TEST(expressions_follow_the_null_rules) {
    using morvik::ExprOp;
    using Tag = ExprValue::Tag;
    morvik::ExprConstants k;
    k.values = {ExprValue{}, ExprValue::of_int(1), ExprValue::of_float(1.0), ExprValue::of_int(0),
                ExprValue::of_list(0, 2), ExprValue::of_text("ID"), ExprValue::of_text("MPP"),
                ExprValue::of_float(2.5), ExprValue::of_int(4)};
    k.list_items = {1, 7};  // [1, 2.5]
    const std::vector<ExprValue> slots{ExprValue{}, ExprValue::of_int(3), ExprValue::of_text("")};
    auto truth = [&](std::vector<std::uint32_t> code) { return morvik::truthy(run(code, slots, k)); };

    CHECK(truth({op(ExprOp::Const, 0), op(ExprOp::Const, 0), op(ExprOp::Eq)}));        // null == null
    CHECK(!truth({op(ExprOp::Name, 0), op(ExprOp::Const, 1), op(ExprOp::Eq)}));         // null == 1
    CHECK(!truth({op(ExprOp::Name, 0), op(ExprOp::Const, 1), op(ExprOp::Lt)}));         // null < 1
    CHECK(!truth({op(ExprOp::Name, 0), op(ExprOp::Const, 1), op(ExprOp::Ge)}));         // null >= 1
    CHECK(truth({op(ExprOp::Const, 1), op(ExprOp::Const, 2), op(ExprOp::Eq)}));         // 1 == 1.0
    CHECK(!truth({op(ExprOp::Name, 0), op(ExprOp::Const, 4), op(ExprOp::In)}));         // null in [..]
    CHECK(truth({op(ExprOp::Const, 1), op(ExprOp::Const, 4), op(ExprOp::In)}));         // 1 in [1, 2.5]
    CHECK(truth({op(ExprOp::Name, 1), op(ExprOp::Const, 4), op(ExprOp::NotIn)}));       // 3 not in [..]
    CHECK(!truth({op(ExprOp::Name, 2)}));                                               // "" is false
    CHECK(truth({op(ExprOp::Option, 5)}) && !truth({op(ExprOp::Option, 6)}));
    CHECK(!truth({op(ExprOp::More)}));

    // and / or give an operand: `null or 4` is 4, `3 and 0` is 0
    ExprValue v = run({op(ExprOp::Name, 0), op(ExprOp::OrJump, 3), op(ExprOp::Const, 8)}, slots, k);
    CHECK(v.tag == Tag::Int && v.i == 4);
    v = run({op(ExprOp::Name, 1), op(ExprOp::AndJump, 3), op(ExprOp::Const, 3)}, slots, k);
    CHECK(v.tag == Tag::Int && v.i == 0);
    v = run({op(ExprOp::Name, 0), op(ExprOp::AndJump, 3), op(ExprOp::Const, 8)}, slots, k);
    CHECK(v.tag == Tag::Null);
    // arithmetic: null spreads, / is a float, / 0 is null, ceil gives a whole number
    CHECK(run({op(ExprOp::Name, 0), op(ExprOp::Const, 1), op(ExprOp::Add)}, slots, k).tag == Tag::Null);
    v = run({op(ExprOp::Name, 1), op(ExprOp::Const, 8), op(ExprOp::Div)}, slots, k);
    CHECK(v.tag == Tag::Float && v.f == 0.75);
    CHECK(run({op(ExprOp::Const, 1), op(ExprOp::Const, 3), op(ExprOp::Div)}, slots, k).tag == Tag::Null);
    v = run({op(ExprOp::Const, 7), op(ExprOp::Ceil)}, slots, k);
    CHECK(v.tag == Tag::Int && v.i == 3);
    v = run({op(ExprOp::Name, 1), op(ExprOp::Neg), op(ExprOp::Abs)}, slots, k);
    CHECK(v.tag == Tag::Int && v.i == 3);
    v = run({op(ExprOp::Const, 3), op(ExprOp::Const, 1), op(ExprOp::Const, 8), op(ExprOp::If)}, slots, k);
    CHECK(v.tag == Tag::Int && v.i == 4);
    // counts: null and negatives are 0, floats are cut
    CHECK_EQ(morvik::count_of(ExprValue{}), std::uint64_t{0});
    CHECK_EQ(morvik::count_of(ExprValue::of_int(-3)), std::uint64_t{0});
    CHECK_EQ(morvik::count_of(ExprValue::of_float(2.9)), std::uint64_t{2});
    // broken code gives null, never a crash
    CHECK(run({op(ExprOp::Add)}, slots, k).tag == Tag::Null);
    CHECK(run({op(ExprOp::Const, 99)}, slots, k).tag == Tag::Null);
    CHECK(run({op(ExprOp::Const, 1), op(ExprOp::Const, 1)}, slots, k).tag == Tag::Null);
    CHECK(run({0xFFu}, slots, k).tag == Tag::Null);
    // jumps only go forward, within the code: a jump back would loop forever
    CHECK(run({op(ExprOp::Const, 0), op(ExprOp::AndJump, 1)}, slots, k).tag == Tag::Null);
    CHECK(run({op(ExprOp::Const, 1), op(ExprOp::OrJump, 0)}, slots, k).tag == Tag::Null);
    CHECK(run({op(ExprOp::Const, 1), op(ExprOp::OrJump, 9)}, slots, k).tag == Tag::Null);
}

TEST(random_bytes_keep_every_table_consistent) {
    // Corrupt input through every reader of a structure: no failure, column
    // lengths agree with their groups, offsets rise to their group's rows.
    std::mt19937_64 rng(0xc0de);
    const std::string alphabet = "0123456789 \t,.-+eEdD$\r\nx\xff\xe4";
    const std::size_t entries = morvik::KeywordLibrary::generated_count();
    for (std::uint64_t round = 0; round < morvik::check::rounds(4'000); ++round) {
        const auto entry = morvik::KeywordLibrary::generated(pick(rng, entries));
        const CardStructure& s = morvik::structure_of(entry);
        std::string body;
        for (std::size_t i = pick(rng, 200); i > 0; --i) body += alphabet[pick(rng, alphabet.size())];
        morvik::BlockForm form;
        form.title_line = pick(rng, 8) == 0;
        for (std::uint32_t o = 0; o < s.options.size(); ++o)
            if (pick(rng, 2) == 0) form.options.push_back(o);
        const morvik::StructuredBlock block{body, pick(rng, 3) == 0 ? CardFormat::Long : CardFormat::Standard, form};
        const ColumnTable t = morvik::read_structured(s, std::vector<morvik::StructuredBlock>{block});
        // The table holds the columns that are not hidden (placeholders), in order.
        std::vector<std::size_t> shown;
        for (std::size_t c = 0; c < s.columns.size(); ++c)
            if (!s.columns[c].hidden) shown.push_back(c);
        CHECK_EQ(t.columns.size(), shown.size());
        if (t.columns.size() != shown.size()) continue;
        std::vector<std::size_t> rows(s.groups.size(), 0);
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (!s.columns[shown[i]].offsets) rows[s.columns[shown[i]].group] = t.columns[i].second.size();
        const std::size_t records = morvik::count_records(s, block);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const std::size_t c = i;
            const morvik::StructColumn& col = s.columns[shown[i]];
            if (col.offsets) {
                const auto& off = t.columns[c].second.ints;
                CHECK_EQ(off.size(), (col.group == 0 ? records : rows[col.group]) + 1);
                for (std::size_t i = 1; i < off.size(); ++i) CHECK(off[i - 1] <= off[i]);
                if (!off.empty()) CHECK_EQ(static_cast<std::size_t>(off.back()), rows[col.of_group]);
            } else {
                CHECK_EQ(t.columns[c].second.size(), col.group == 0 ? records : rows[col.group]);
            }
        }
        std::size_t refs = 0;
        morvik::for_each_reference(s, block, [&](const morvik::ReferenceSite& r) {
            CHECK(r.record < records && r.line_end <= body.size() && (r.coded || !r.target.is_none()));
            ++refs;
        });
        // Every site the one walk reports is the one locate_field finds for
        // its record and row; a record or row past them has none.
        for (const morvik::StructCard& card : s.cards) {
            for (const morvik::StructField& f : card.fields) {
                std::vector<std::pair<std::size_t, std::size_t>> keys;
                morvik::for_each_field_site(s, block, f.name, [&](std::size_t r, std::size_t row, const morvik::FieldSite& site) {
                    CHECK(site.line_start <= site.line_end && site.line_end <= body.size());
                    if (site.has_field) CHECK(site.line_start <= site.field_start && site.field_end <= site.line_end);
                    if (keys.size() < 4) {
                        const auto again = morvik::locate_field(s, block, r, f.name, row);
                        CHECK(again && again->line_start == site.line_start && again->field_start == site.field_start &&
                              again->has_field == site.has_field);
                    }
                    keys.emplace_back(r, row);
                });
                const std::size_t r = pick(rng, records + 1), row = pick(rng, 3);
                const bool listed = std::find(keys.begin(), keys.end(), std::make_pair(r, row)) != keys.end();
                CHECK_EQ(morvik::locate_field(s, block, r, f.name, row).has_value(), listed);
            }
        }
    }
}
