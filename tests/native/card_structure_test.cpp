// Card lines and the card structure: blank cards against a plain reading,
// the parallel group read cut into chunks of a line or less against one
// chunk, the structure's parallel read against its line-by-line walk, the
// expression machine's rules, and random bytes through every reader of a
// structure (nothing fails, the tables stay consistent).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.hpp"
#include "keywords/library.hpp"
#include "parser/cards.hpp"
#include "schema/card_reader.hpp"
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

// Returns an index drawn uniformly from 0 to n - 1, so n must be at least 1; with n = 0, n - 1
// wraps and the range spans every size_t.
std::size_t pick(std::mt19937_64& rng, std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

// Builds a body of `lines` lines. Each line is drawn from the shapes below, which cover blanks,
// whitespace-only lines, comments, fixed-width and comma-separated numbers, a lone CR, and marker
// lines that open or close an encrypted section. Each line ends in CRLF one time in four and in LF
// otherwise.
std::string random_body(std::mt19937_64& rng, std::size_t lines) {
    static const char* const shapes[] = {
        "", "   ", "\t \r", "$ comment", "   $ indented", "       1       2", "3,4", "      -5", " 6 ,7.5,",
        "\r", "12345678", "       9      10      11      12      13      14      15      16      17      18",
        "-----BEGIN PGP MESSAGE-----", "  -----END PGP MESSAGE-----", "hQEMA5xT3kz4", "      -1",
    };
    std::string out;
    for (std::size_t i = 0; i < lines; ++i) {
        // The division gives the element count of the table, 16 here, so every shape can be drawn.
        out += shapes[pick(rng, sizeof shapes / sizeof *shapes)];
        out += pick(rng, 4) == 0 ? "\r\n" : "\n";
    }
    // One time in three the last byte goes, so the body may end without a line ending, or with a
    // bare CR when the last ending was CRLF.
    if (!out.empty() && pick(rng, 3) == 0) out.pop_back();
    return out;
}

// The card lines of a body, plainly: comments and encrypted sections (from a
// BEGIN marker line to an END marker line; a stray END line alone) dropped,
// a blank line kept only when a card line follows it.
std::vector<std::string> plain_data_lines(const std::string& body) {
    // `held` collects blank lines until a card line arrives. Blanks still held when the body ends
    // are dropped, which is the "only when a card line follows" rule.
    std::vector<std::string> out, held;
    std::size_t pos = 0;
    bool secret = false;
    while (pos < body.size()) {
        std::size_t nl = body.find('\n', pos);
        // The last piece has no '\n' after it and runs to the end of the body.
        std::string line = body.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? body.size() : nl + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        // q is the first byte that is neither a space nor a tab; npos marks a line that is blank
        // once CRs are gone.
        const std::size_t q = line.find_first_not_of(" \t");
        const std::string trimmed = q == std::string::npos ? std::string() : line.substr(q);
        // rfind with position 0 only matches at the start, so this is a starts-with test on the
        // trimmed line.
        const bool begin = trimmed.rfind("-----BEGIN PGP MESSAGE-----", 0) == 0;
        const bool end = trimmed.rfind("-----END PGP MESSAGE-----", 0) == 0;
        // While inside a section every line is skipped, blanks included, and they never reach
        // `held`. A BEGIN line inside a section does not nest, and an END line outside one is
        // dropped and leaves secret false.
        if (secret || begin || end) {
            secret = (secret || begin) && !end;
            continue;
        }
        // A line that was only spaces, tabs or CRs counts as blank.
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

// Compares kind, length and each element. Floats match when equal or when both are NaN, so a NaN
// read by both readers counts as agreement; -0.0 and 0.0 also match.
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

// Tables match when they have the same columns in the same order, with equal `first` members and
// matching values.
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
    // The round count passes through check::rounds, so the harness decides how many rounds
    // actually run.
    for (std::uint64_t round = 0; round < morvik::check::rounds(20'000); ++round) {
        const std::string body = random_body(rng, pick(rng, 12));
        std::vector<std::string> got;
        // The one-argument callback returns nothing, so the walk passes every card line of the
        // body.
        morvik::for_each_data_line(body, [&](std::string_view line) { got.emplace_back(line); });
        // The sizes are checked first so that a failure report carries the body that caused it.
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
        // A record is 1 to 3 lines long.
        const std::size_t g = 1 + pick(rng, 3);
        // line k of a record: an int of 8 columns into column k, a float after it into column g + k
        std::vector<CardPlan> plans(g);
        for (std::size_t k = 0; k < g; ++k) {
            // Each line gets its own plan: an 8-column int landing in column k and an 8-column
            // float landing in column g + k.
            CardPlanner planner(CardFormat::Standard);
            planner.add(plans[k], static_cast<std::uint32_t>(k), FieldKind::Int, 8, 1);
            planner.add(plans[k], static_cast<std::uint32_t>(g + k), FieldKind::Float, 8, 1).default_float = 0.25;
        }
        GroupLayout layout;
        // The layout holds pointers into `plans`. That vector was sized once above and is never
        // resized, so the pointers stay valid for the whole round.
        for (const CardPlan& p : plans) layout.lines.push_back(&p);
        std::vector<std::string> bodies(1 + pick(rng, 3));
        std::vector<GroupBody> groups;
        // `bodies` is sized before this loop and never grows, so the strings named in each
        // GroupBody stay where they are.
        for (std::string& b : bodies) {
            b = random_body(rng, pick(rng, 15));
            groups.push_back(GroupBody{b, &layout});
        }
        for (bool keep_partial : {false, true}) {
            std::vector<std::vector<Column>> results;
            // Chunks of a line or less, of a few lines, of whole bodies; and
            // the read planned for one thread, which counts no lines first.
            for (std::size_t threads : {0, 1}) {
                for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 30}) {
                    if (threads == 1 && chunk != 1) continue;
                    // The first g columns are ints and the rest floats, in the order the plans
                    // fill them.
                    std::vector<Column> cols(2 * g);
                    for (std::size_t c = 0; c < 2 * g; ++c) cols[c].kind = c < g ? FieldKind::Int : FieldKind::Float;
                    read_fixed_groups(groups, cols, GroupReadOptions{keep_partial, chunk, threads});
                    results.push_back(std::move(cols));
                }
            }
            for (std::size_t r = 1; r < results.size(); ++r)
                for (std::size_t c = 0; c < 2 * g; ++c)
                    if (!same_values(results[r][c], results[0][c]))
                        morvik::check::fail(__FILE__, __LINE__, "chunked read differs for:\n" + bodies[0]);
            // records: per body, full groups (and a partial one when kept)
            std::size_t want = 0;
            for (const std::string& b : bodies) {
                const std::size_t lines = plain_data_lines(b).size();
                // For example, 5 card lines with g = 2 make 3 records when the partial one is
                // kept, (5 + 1) / 2, and 2 when it is not. Only column 0's length is checked.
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
    // Each of these keywords must be in the library. A missing one fails the CHECK and is skipped
    // instead of being dereferenced.
    for (const char* name : {"PART", "SET_NODE_LIST", "DEFINE_CURVE", "SECTION_SHELL", "MAT_ELASTIC"}) {
        const auto entry = morvik::KeywordLibrary::lookup(name);
        CHECK(entry.has_value());
        if (!entry) continue;
        const CardStructure& s = morvik::structure_of(*entry);
        // The field looked up is the first field of the card of the structure's first item.
        const std::string field = s.cards[s.items[0].card].fields[0].name;
        for (std::uint64_t round = 0; round < morvik::check::rounds(40); ++round) {
            // Bodies of 100 to 1599 lines make the walker take several batches, so batch edges
            // land inside the body.
            const std::string body = random_body(rng, 100 + pick(rng, 1500));
            const morvik::BlockForm form;
            morvik::BlockWalker walker(s, body, CardFormat::Standard, form);
            std::vector<std::string> got(walker.all_lines().begin(), walker.all_lines().end());
            if (got != plain_data_lines(body)) morvik::check::fail(__FILE__, __LINE__, std::string(name) + ": lines differ");

            // The block gets a default-constructed form, like the walker above.
            const morvik::StructuredBlock block{body, CardFormat::Standard, {}};
            std::vector<std::pair<std::size_t, morvik::FieldSite>> firsts;  // the row-0 site of each record
            morvik::for_each_field_site(s, block, field, [&](std::size_t record, std::size_t row, const morvik::FieldSite& site) {
                if (row == 0) firsts.emplace_back(record, site);
            });
            // Up to 8 randomly chosen records are looked up alone. Each lookup must find the line
            // and field bounds the full walk reported for that record's row 0.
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
        // These structures must read as fixed groups; the CHECK catches a library entry that does
        // not.
        const CardStructure& fixed = morvik::structure_of(*entry);
        CHECK(fixed.fixed_group);
        CardStructure walked = fixed;  // its plans still point at `fixed`'s defaults, which outlive it
        // Clearing the flag on the copy sends read_structured down the line-by-line path, so a and
        // b read the same blocks two ways.
        walked.fixed_group = false;
        for (std::uint64_t round = 0; round < morvik::check::rounds(300); ++round) {
            std::vector<std::string> bodies(1 + pick(rng, 3));
            std::vector<morvik::StructuredBlock> blocks;
            for (std::string& b : bodies) {
                b = random_body(rng, pick(rng, 12));
                // One body in three starts with a line of two 8-column integers.
                if (pick(rng, 3) == 0) b = "       1       2\n" + b;  // a solid's two-line form
                // One block in four is read in the long card format.
                blocks.push_back({b, pick(rng, 4) == 0 ? CardFormat::Long : CardFormat::Standard, {}});
            }
            const ColumnTable a = morvik::read_structured(fixed, blocks, {1});
            const ColumnTable b = morvik::read_structured(walked, blocks);
            if (!same_tables(a, b)) morvik::check::fail(__FILE__, __LINE__, std::string(name) + ": differs for:\n" + bodies[0]);
        }
    }
}

namespace {

// ---- line walks and the mesh read against plain readings

constexpr std::string_view kBegin = "-----BEGIN PGP MESSAGE-----";
constexpr std::string_view kEnd = "-----END PGP MESSAGE-----";

// The card lines of a body with their comma flags, plainly: encrypted
// sections (from a line starting with the begin marker to one starting with
// the end marker) and stray end markers dropped; a blank run held until a
// card line follows it, then every blank line since its start passed but
// those inside a section.
std::vector<std::pair<std::string, bool>> plain_walk(const std::string& body, bool& encrypted) {
    // Lines are split on '\n' only, so any CR stays in the line until `trimmed` removes it.
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < body.size();) {
        const std::size_t nl = body.find('\n', pos);
        lines.push_back(body.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        pos = nl == std::string::npos ? body.size() : nl + 1;
    }
    // Only trailing CRs are removed; leading spaces and tabs stay in the line that is passed on.
    auto trimmed = [](std::string line) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    };
    auto blank = [](const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; };
    // The test is true when the first byte that is neither space nor tab starts `word`. A marker
    // one dash short, as in walk_body, does not match and is read as a card line.
    auto starts = [](const std::string& line, std::string_view word) {
        const std::size_t q = line.find_first_not_of(" \t");
        return q != std::string::npos && line.compare(q, word.size(), word) == 0;
    };
    std::vector<std::pair<std::string, bool>> out;
    std::vector<char> card(lines.size(), 0);  // a blank line outside every section
    bool inside = false;
    std::size_t held = std::string::npos;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = trimmed(lines[i]);
        // Inside a section, only a line starting with the end marker closes it; a second begin
        // marker does nothing.
        if (inside) {
            inside = !starts(line, kEnd);
        } else if (blank(line)) {
            card[i] = 1;
            if (held == std::string::npos) held = i;
        } else if (starts(line, kBegin) || starts(line, kEnd)) {
            encrypted = true;
            inside = starts(line, kBegin);
        } else if (line[line.find_first_not_of(" \t")] != '$') {
            for (std::size_t k = held; k < i; ++k)
                if (card[k]) out.emplace_back(trimmed(lines[k]), false);
            held = std::string::npos;
            // The comma flag is whether the CR-stripped line contains a comma. Blank lines passed
            // from the held run always carry false.
            out.emplace_back(line, line.find(',') != std::string::npos);
        }
    }
    return out;
}

// Bodies of card lines, comments, blank runs, encrypted sections and runs
// of lines of one length (the line scan's confirmed step).
std::string walk_body(std::mt19937_64& rng) {
    static const char* const shapes[] = {
        "", "  \t", "$ c", "  $ c,d", "       1       2", "3,4", " 5 ,6.5,", "\r", "-----BEGIN PGP MESSAGE-----",
        "  -----END PGP MESSAGE-----", "-----END PGP MESSAGE----", "hQEMA,x0", "-1", "\t7",
    };
    std::string out;
    const std::size_t lines = pick(rng, 60);
    for (std::size_t i = 0; i < lines; ++i) {
        // One time in four the step adds a run of 1 to 20 LF-ended lines, all of one length from 1
        // to 90. They are built from digits, spaces, dots and minus signs, and one line in ten
        // gets a comma at a random byte. A line of all spaces is blank.
        if (pick(rng, 4) == 0) {
            const std::size_t run = 1 + pick(rng, 20), length = 1 + pick(rng, 90);
            for (std::size_t k = 0; k < run; ++k) {
                std::string line(length, ' ');
                // The pool has 13 characters, matching pick's bound.
                for (char& c : line) c = "0123456789 .-"[pick(rng, 13)];
                if (pick(rng, 10) == 0) line[pick(rng, length)] = ',';
                out += line + "\n";
            }
            continue;
        }
        out += shapes[pick(rng, sizeof shapes / sizeof *shapes)];
        out += pick(rng, 4) == 0 ? "\r\n" : "\n";
    }
    if (!out.empty() && pick(rng, 3) == 0) out.pop_back();
    return out;
}

}  // namespace

TEST(walks_pass_card_lines_with_their_comma_flags) {
    std::mt19937_64 rng(0xc033a);
    for (std::uint64_t round = 0; round < morvik::check::rounds(20'000); ++round) {
        const std::string body = walk_body(rng);
        bool want_encrypted = false;
        const auto want = plain_walk(body, want_encrypted);
        std::vector<std::pair<std::string, bool>> got;
        bool encrypted = false;
        // This is the form with a comma flag and an `encrypted` output. Its callback returns
        // nothing, so the walk runs to the end and must report true.
        CHECK(morvik::for_each_data_line(body, [&](std::string_view line, bool comma) { got.emplace_back(line, comma); },
                                         encrypted));
        if (got != want || encrypted != want_encrypted)
            morvik::check::fail(__FILE__, __LINE__, "walk differs for:\n" + body);
        // A walk stopped after k lines has passed the first k.
        const std::size_t stop = pick(rng, want.size() + 1);
        std::vector<std::string> first;
        // The callback returns whether to go on. It returns false right after the stop-th line, or
        // after the first line when stop is 0.
        const bool whole = morvik::for_each_data_line(body, [&](std::string_view line) {
            first.emplace_back(line);
            return first.size() < stop;
        });
        // With 5 card lines: stop 0 passes 1 line, stop 3 passes 3, and stop 5 passes 5 but
        // reports false, because the last callback said stop. With no card lines nothing is passed
        // and the walk reports true.
        const std::size_t passed = std::min(want.size(), std::max<std::size_t>(stop, 1));
        CHECK_EQ(whole, want.size() < std::max<std::size_t>(stop, 1));
        CHECK_EQ(first.size(), passed);
        for (std::size_t k = 0; k < first.size() && k < want.size(); ++k) CHECK(first[k] == want[k].first);
    }
}

namespace {

// A slot of `width` bytes as decks hold them: right-aligned numbers mostly,
// and blanks, left-aligned values, exponents, junk.
std::string mesh_slot(std::mt19937_64& rng, FieldKind kind, std::size_t width) {
    char buffer[64];
    std::string text;
    // Of 12 cases: 0 is blank, 1 is junk, 2 is exponent form, 3 is a signed integer from -100000
    // to 99999, and the other 8 are values of the field's own kind.
    switch (pick(rng, 12)) {
        case 0: text = ""; break;
        case 1: text = "x1"; break;
        // A mantissa from 0 to 99999 is scaled by 2^-k, with k from 0 to 29, and printed with 0 to
        // 9 digits after the point.
        case 2: std::snprintf(buffer, sizeof buffer, "%.*e", static_cast<int>(pick(rng, 10)), std::ldexp(static_cast<double>(rng() % 100000), -static_cast<int>(pick(rng, 30)))); text = buffer; break;
        case 3: text = std::to_string(static_cast<std::int64_t>(rng() % 200000) - 100000); break;
        default:
            if (kind == FieldKind::Int) {
                // The shift runs from 0 to 63, so magnitudes range from 0 up to full 64-bit
                // values. An unshifted value can come out negative after the cast. One value in
                // eight is negated as well.
                text = std::to_string(static_cast<std::int64_t>(rng() >> pick(rng, 64)) * (pick(rng, 8) == 0 ? -1 : 1));
            } else {
                // A value from -1e9 to just under 1e9 is scaled by 10^-k, with k from 0 to 11, and
                // printed with 0 to 8 decimals.
                std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(pick(rng, 9)),
                              (static_cast<double>(rng() % 2000000000) - 1e9) * std::pow(10.0, -static_cast<double>(pick(rng, 12))));
                text = buffer;
            }
    }
    // Text wider than the slot keeps either its first or its last `width` bytes, with even odds.
    // At width 0 it always becomes empty.
    if (text.size() > width) text = pick(rng, 2) ? text.substr(0, width) : text.substr(text.size() - width);
    const std::size_t pad = width - text.size();
    // One slot in eight is left-aligned; the rest are padded on the left.
    return pick(rng, 8) == 0 ? text + std::string(pad, ' ') : std::string(pad, ' ') + text;
}

// A card of numeric fields: mesh shapes (runs of 8-byte integers, 16-byte
// floats) and others (10 and 20 columns, several slots, width 0).
morvik::columnar::CardPlan mesh_plan(std::mt19937_64& rng, CardFormat format, std::uint32_t& column,
                                     std::vector<FieldKind>& kinds) {
    morvik::columnar::CardPlan plan;
    morvik::columnar::CardPlanner planner(format);
    // A card has 1 to 10 fields.
    const std::size_t fields = 1 + pick(rng, 10);
    for (std::size_t f = 0; f < fields; ++f) {
        static const std::pair<FieldKind, std::uint64_t> shapes[] = {
            {FieldKind::Int, 8},   {FieldKind::Int, 8},    {FieldKind::Int, 8},   {FieldKind::Float, 16},
            {FieldKind::Float, 16}, {FieldKind::Int, 10},  {FieldKind::Float, 10}, {FieldKind::Float, 20},
            {FieldKind::Int, 0},   {FieldKind::Float, 8},
        };
        // The table has 10 shapes, and three of them are 8-column ints, so mesh-like cards are
        // drawn most often.
        const auto [kind, width] = shapes[pick(rng, sizeof shapes / sizeof *shapes)];
        // One field in five repeats over 2 to 4 slots.
        const std::uint64_t count = pick(rng, 5) == 0 ? 2 + pick(rng, 3) : 1;
        // The column counter is shared by the caller, so a second plan built with it continues
        // numbering where the first stopped. `kinds` gets one entry per field, in column order.
        auto& field = planner.add(plan, column++, kind, width, count);
        // Defaults are drawn from 0 to 2 for ints and from 0, 0.5 and 1.0 for floats.
        field.default_int = static_cast<std::int64_t>(pick(rng, 3));
        field.default_float = 0.5 * static_cast<double>(pick(rng, 3));
        kinds.push_back(kind);
    }
    return plan;
}

std::string mesh_line(std::mt19937_64& rng, const morvik::columnar::CardPlan& plan) {
    std::string line;
    // Every slot of every field is filled in plan order, so an undistorted line is exactly as long
    // as the plan is wide.
    for (const auto& f : plan)
        for (std::uint64_t k = 0; k < f.count; ++k) line += mesh_slot(rng, f.kind, static_cast<std::size_t>(f.width));
    // One line in twelve is cut short at a random length below its full size. Others get a comma,
    // trailing text, a trailing CR, or one byte overwritten from a set of nine characters.
    switch (pick(rng, 12)) {
        case 0: if (!line.empty()) line.resize(pick(rng, line.size())); break;  // short
        case 1: if (!line.empty()) line[pick(rng, line.size())] = ','; break;  // free format
        case 2: line += "  77"; break;
        case 3: line += "\r"; break;
        case 4: if (!line.empty()) line[pick(rng, line.size())] = "\t-+.eE0 x"[pick(rng, 9)]; break;
        default: break;
    }
    return line;
}

// Makes one empty column per field, with its kind and repeat count. `kinds` and `counts` were both
// filled one entry per field, so their indices agree.
std::vector<Column> empty_columns(const std::vector<FieldKind>& kinds, const std::vector<std::uint64_t>& counts) {
    std::vector<Column> cols(kinds.size());
    for (std::size_t c = 0; c < kinds.size(); ++c) {
        cols[c].kind = kinds[c];
        cols[c].count = counts[c];
    }
    return cols;
}

}  // namespace

TEST(direct_lines_read_as_card_lines) {
    // A line read through the plan bound to the columns (the bulk read's
    // path) gives what read_card_line gives, value for value.
    using namespace morvik::columnar;
    std::mt19937_64 rng(0xd14ec7);
    for (std::uint64_t round = 0; round < morvik::check::rounds(20'000); ++round) {
        std::uint32_t column = 0;
        std::vector<FieldKind> kinds;
        const CardPlan plan = mesh_plan(rng, pick(rng, 5) == 0 ? CardFormat::Long : CardFormat::Standard, column, kinds);
        std::vector<std::uint64_t> counts;
        for (const FieldPlan& f : plan) counts.push_back(f.count);
        const std::size_t lines = 1 + pick(rng, 6);
        std::vector<Column> want = empty_columns(kinds, counts);
        std::vector<Column> got = empty_columns(kinds, counts);
        // The direct path writes by line index instead of appending, so each column is presized to
        // lines times its count.
        for (Column& c : got) (c.kind == FieldKind::Int ? c.ints.resize(lines * c.count) : c.floats.resize(lines * c.count));
        // These pointers are taken after the resize, and the vectors are not touched again, so the
        // pointers stay valid. Each column gives both pointers; the one for the other kind points
        // into an empty vector.
        std::vector<std::int64_t*> ints;
        std::vector<double*> floats;
        for (Column& c : got) {
            ints.push_back(c.ints.data());
            floats.push_back(c.floats.data());
        }
        DirectSink sink{ints.data(), floats.data(), counts.data(), 0};
        const DirectCard card = bind_direct_card(plan, sink);
        CHECK(card.usable);
        AppendSink append{&want};
        std::string shown;
        for (std::size_t i = 0; i < lines; ++i) {
            // The same line goes through both readers. read_card_line appends to `want`, while
            // read_direct_line writes row i of `got` and is told whether the line holds a comma.
            const std::string line = mesh_line(rng, plan);
            shown += line + "\n";
            read_card_line(line, plan, append);
            read_direct_line(line, line.find(',') != std::string::npos, card, plan, sink, i);
        }
        for (std::size_t c = 0; c < kinds.size(); ++c)
            if (!same_values(got[c], want[c])) morvik::check::fail(__FILE__, __LINE__, "direct read differs for:\n" + shown);
    }
}

TEST(mesh_groups_read_as_their_lines) {
    // Mesh-shaped bodies through the group read, on the pool in chunks of
    // every size and on one thread, against read_card_line over the body's
    // plain card lines.
    using namespace morvik::columnar;
    std::mt19937_64 rng(0x3e5);
    for (std::uint64_t round = 0; round < morvik::check::rounds(1'500); ++round) {
        const std::size_t g = 1 + pick(rng, 2);
        std::uint32_t column = 0;
        std::vector<FieldKind> kinds;
        std::vector<CardPlan> plans;
        // All plans share one column counter, so line k's columns follow those of line k - 1.
        for (std::size_t k = 0; k < g; ++k) plans.push_back(mesh_plan(rng, CardFormat::Standard, column, kinds));
        std::vector<std::uint64_t> counts;
        for (const CardPlan& p : plans)
            for (const FieldPlan& f : p) counts.push_back(f.count);
        GroupLayout layout;
        for (const CardPlan& p : plans) layout.lines.push_back(&p);
        std::vector<std::string> bodies(1 + pick(rng, 3));
        std::vector<GroupBody> groups;
        for (std::string& b : bodies) {
            const std::size_t lines = pick(rng, 80);
            for (std::size_t i = 0; i < lines; ++i) {
                // Lines are built from the plan for i % g, where i also counts comments, blanks
                // and sections. A card line can therefore land in a record slot whose plan it was
                // not built for, so the reads see mismatched lines too.
                switch (pick(rng, 30)) {
                    case 0: b += "$ comment\n"; break;
                    case 1: b += "\n"; break;
                    case 2: b += "-----BEGIN PGP MESSAGE-----\nhQEMA\n\n-----END PGP MESSAGE-----\n"; break;
                    default: b += mesh_line(rng, plans[i % g]) + (pick(rng, 10) == 0 ? "\r\n" : "\n");
                }
            }
            groups.push_back(GroupBody{b, &layout});
        }
        const bool keep_partial = pick(rng, 2) == 0;
        std::vector<Column> want = empty_columns(kinds, counts);
        AppendSink append{&want};
        for (const std::string& b : bodies) {
            std::vector<std::string> lines;
            // The expected lines come from the walk itself; the test at 313 holds that walk
            // against the plain reading.
            morvik::for_each_data_line(b, [&](std::string_view line) { lines.emplace_back(line); });
            const std::size_t records = keep_partial ? (lines.size() + g - 1) / g : lines.size() / g;
            for (std::size_t r = 0; r < records; ++r)
                for (std::size_t k = 0; k < g; ++k) {
                    // Lines missing from a kept partial record are filled with their plan's
                    // defaults.
                    if (r * g + k < lines.size()) read_card_line(lines[r * g + k], plans[k], append);
                    else fill_card_defaults(plans[k], append);
                }
        }
        // Here every chunk size is also run on one thread, six reads in all, and each is held
        // against the expected columns.
        for (std::size_t threads : {0, 1}) {
            for (std::size_t chunk : {std::size_t{1}, std::size_t{100}, std::size_t{1} << 30}) {
                std::vector<Column> got = empty_columns(kinds, counts);
                read_fixed_groups(groups, got, GroupReadOptions{keep_partial, chunk, threads});
                for (std::size_t c = 0; c < kinds.size(); ++c)
                    if (!same_values(got[c], want[c]))
                        morvik::check::fail(__FILE__, __LINE__, "group read differs for:\n" + bodies[0]);
            }
        }
    }
}

namespace {

// Packs the opcode into the low 8 bits and the argument above them, so op(Const, 5) is Const |
// 0x500.
std::uint32_t op(morvik::ExprOp o, std::uint32_t arg = 0) { return static_cast<std::uint32_t>(o) | (arg << 8); }

// The word list holds only "ID". `more` defaults to false, so the More opcode reads as false in
// these runs.
ExprValue run(const std::vector<std::uint32_t>& code, const std::vector<ExprValue>& slots,
              const morvik::ExprConstants& constants, bool more = false) {
    std::vector<std::string> words{"ID"};
    return morvik::evaluate(code, morvik::ExprScope{slots, &constants, words, more});
}

}  // namespace

TEST(expressions_follow_the_null_rules) {
    using morvik::ExprOp;
    using Tag = ExprValue::Tag;
    // The constants are: 0 null, 1 int 1, 2 float 1.0, 3 int 0, 4 a list, 5 "ID", 6 "MPP", 7 2.5,
    // 8 int 4. The list starts at item 0 and has 2 items, which list_items maps to constants 1 and
    // 7.
    morvik::ExprConstants k;
    k.values = {ExprValue{}, ExprValue::of_int(1), ExprValue::of_float(1.0), ExprValue::of_int(0),
                ExprValue::of_list(0, 2), ExprValue::of_text("ID"), ExprValue::of_text("MPP"),
                ExprValue::of_float(2.5), ExprValue::of_int(4)};
    k.list_items = {1, 7};  // [1, 2.5]
    // Slot 0 is null, slot 1 is int 3, and slot 2 is empty text.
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
    // Option 5 names the text "ID", which is in the word list, while option 6 names "MPP", which
    // is not.
    CHECK(truth({op(ExprOp::Option, 5)}) && !truth({op(ExprOp::Option, 6)}));
    CHECK(!truth({op(ExprOp::More)}));

    // and / or give an operand: `null or 4` is 4, `3 and 0` is 0
    ExprValue v = run({op(ExprOp::Name, 0), op(ExprOp::OrJump, 3), op(ExprOp::Const, 8)}, slots, k);
    CHECK(v.tag == Tag::Int && v.i == 4);
    // 3 is true, so AndJump falls through to constant 3, which is 0.
    v = run({op(ExprOp::Name, 1), op(ExprOp::AndJump, 3), op(ExprOp::Const, 3)}, slots, k);
    CHECK(v.tag == Tag::Int && v.i == 0);
    // Null is false, so AndJump goes to index 3, the end, and null is left as the result.
    v = run({op(ExprOp::Name, 0), op(ExprOp::AndJump, 3), op(ExprOp::Const, 8)}, slots, k);
    CHECK(v.tag == Tag::Null);
    // arithmetic: null spreads, / is a float, / 0 is null, ceil gives a whole number
    CHECK(run({op(ExprOp::Name, 0), op(ExprOp::Const, 1), op(ExprOp::Add)}, slots, k).tag == Tag::Null);
    // 3 / 4 gives 0.75 as a float even though both operands are ints.
    v = run({op(ExprOp::Name, 1), op(ExprOp::Const, 8), op(ExprOp::Div)}, slots, k);
    CHECK(v.tag == Tag::Float && v.f == 0.75);
    CHECK(run({op(ExprOp::Const, 1), op(ExprOp::Const, 3), op(ExprOp::Div)}, slots, k).tag == Tag::Null);
    // Constant 7 is 2.5, whose ceiling comes back as the int 3.
    v = run({op(ExprOp::Const, 7), op(ExprOp::Ceil)}, slots, k);
    CHECK(v.tag == Tag::Int && v.i == 3);
    v = run({op(ExprOp::Name, 1), op(ExprOp::Neg), op(ExprOp::Abs)}, slots, k);
    CHECK(v.tag == Tag::Int && v.i == 3);
    // The operands are pushed as 0, 1 and 4. With 0 in the first place, the third operand, 4, is
    // expected.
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
    // The pool includes separators, exponent letters, comment and line-end bytes, and two bytes
    // outside ASCII.
    const std::string alphabet = "0123456789 \t,.-+eEdD$\r\nx\xff\xe4";
    const std::size_t entries = morvik::KeywordLibrary::generated_count();
    for (std::uint64_t round = 0; round < morvik::check::rounds(4'000); ++round) {
        // Each round reads one keyword drawn from all generated entries.
        const auto entry = morvik::KeywordLibrary::generated(pick(rng, entries));
        const CardStructure& s = morvik::structure_of(entry);
        std::string body;
        for (std::size_t i = pick(rng, 200); i > 0; --i) body += alphabet[pick(rng, alphabet.size())];
        morvik::BlockForm form;
        form.title_line = pick(rng, 8) == 0;
        // Each option of the structure is turned on with even odds.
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
        // rows[g] is the length of a plain column of group g. Offset columns are skipped because
        // their length is one more than the rows they count.
        std::vector<std::size_t> rows(s.groups.size(), 0);
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (!s.columns[shown[i]].offsets) rows[s.columns[shown[i]].group] = t.columns[i].second.size();
        const std::size_t records = morvik::count_records(s, block);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            // c indexes the table and matches i, since the table holds only the shown columns in
            // order.
            const std::size_t c = i;
            const morvik::StructColumn& col = s.columns[shown[i]];
            if (col.offsets) {
                const auto& off = t.columns[c].second.ints;
                // An offsets column has one entry per row of its own group, plus one; group 0 has
                // one row per record. For 3 records that is 4 entries.
                CHECK_EQ(off.size(), (col.group == 0 ? records : rows[col.group]) + 1);
                for (std::size_t i = 1; i < off.size(); ++i) CHECK(off[i - 1] <= off[i]);
                // The offsets never fall, and the last one is the row count of the group they
                // index. For example, [0, 2, 2, 5] fits a group of 5 rows.
                if (!off.empty()) CHECK_EQ(static_cast<std::size_t>(off.back()), rows[col.of_group]);
            } else {
                CHECK_EQ(t.columns[c].second.size(), col.group == 0 ? records : rows[col.group]);
            }
        }
        std::size_t refs = 0;
        morvik::for_each_reference(s, block, [&](const morvik::ReferenceSite& r) {
            // Every reference falls within the block's records and the body's bytes, and is either
            // coded or names a target.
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
                    // Only the first four sites of each field are looked up again, to bound the
                    // cost of the round.
                    if (keys.size() < 4) {
                        const auto again = morvik::locate_field(s, block, r, f.name, row);
                        CHECK(again && again->line_start == site.line_start && again->field_start == site.field_start &&
                              again->has_field == site.has_field);
                    }
                    keys.emplace_back(r, row);
                });
                // The record drawn can be one past the last and the row can be up to 2.
                // locate_field must find a site exactly when the walk listed that record and row.
                const std::size_t r = pick(rng, records + 1), row = pick(rng, 3);
                const bool listed = std::find(keys.begin(), keys.end(), std::make_pair(r, row)) != keys.end();
                CHECK_EQ(morvik::locate_field(s, block, r, f.name, row).has_value(), listed);
            }
        }
    }
}
