// Native tests of validation: values and predicates, the direct scan of
// fixed line groups against the card structure's walk (whole and in pieces),
// and rules run on one thread against the worker pool.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "check.hpp"
#include "keywords/library.hpp"
#include "platform/pool.hpp"
#include "validate/checks.hpp"
#include "validate/fixed_scan.hpp"
#include "validate/predicate.hpp"
#include "validate/references.hpp"
#include "validate/runner.hpp"

using namespace morvik;

namespace {

// One line per finding, joining rule, keyword, file:line, message and severity with "|", so that
// whole lists of findings compare as text.
std::string show_finding(const Finding& f) {
    return f.rule + "|" + f.keyword + "|" + f.file + ":" + std::to_string(f.line) + "|" + f.message + "|" +
           std::string(severity_name(f.severity));
}

std::vector<std::string> show_all(const std::vector<Finding>& found) {
    std::vector<std::string> out;
    for (const Finding& f : found) out.push_back(show_finding(f));
    return out;
}

// Each entry ends in a newline, so a failed comparison prints one finding per line.
std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += s + "\n";
    return out;
}

// A scratch directory with a unique name under /tmp, removed together with everything written into
// it when the object goes out of scope.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in this buffer in place, so it must be a writable
        // array and not a string literal.
        char name[] = "/tmp/morvik-validate-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
    std::string write(const std::string& name, const std::string& text) const {
        const std::string p = path + "/" + name;
        // Binary mode writes the text as given, with no newline translation, so CR LF endings
        // reach the file unchanged.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

// Right-aligns v in width columns like a fixed-format card field; a number longer than the width
// is not cut, and field(12, 8) is six spaces then "12".
std::string field(std::int64_t v, int width) {
    std::string s = std::to_string(v);
    return std::string(static_cast<std::size_t>(std::max<int>(0, width - static_cast<int>(s.size()))), ' ') + s;
}

}  // namespace

TEST(values_compare_and_show) {
    // Integer and floating values compare as numbers: 3 equals 3.0 and is below 3.5.
    CHECK(compare_values(RuleValue{std::int64_t{3}}, Cmp::Eq, RuleValue{3.0}));
    CHECK(compare_values(RuleValue{std::int64_t{3}}, Cmp::Lt, RuleValue{3.5}));
    // A string never equals a number, even with the same text, yet is unequal to it; strings do
    // not order, so "a" < "b" is false.
    CHECK(!compare_values(RuleValue{std::string("3")}, Cmp::Eq, RuleValue{std::int64_t{3}}));
    CHECK(compare_values(RuleValue{std::string("3")}, Cmp::Ne, RuleValue{std::int64_t{3}}));
    CHECK(!compare_values(RuleValue{std::string("a")}, Cmp::Lt, RuleValue{std::string("b")}));
    CHECK(compare_values(RuleValue{std::string("a")}, Cmp::Eq, RuleValue{std::string("a")}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN compares as in IEEE arithmetic: never equal to itself, while Ne is true.
    CHECK(!compare_values(RuleValue{nan}, Cmp::Eq, RuleValue{nan}));
    CHECK(compare_values(RuleValue{nan}, Cmp::Ne, RuleValue{nan}));
    // A whole double shows without a decimal point, 1e20 in all its digits.
    CHECK_EQ(display_value(RuleValue{1.0}), std::string("1"));
    CHECK_EQ(display_value(RuleValue{1e20}), std::string("100000000000000000000"));
    CHECK_EQ(display_value(RuleValue{-0.125}), std::string("-0.125"));
    CHECK_EQ(display_value(RuleValue{std::int64_t{-7}}), std::string("-7"));
    CHECK_EQ(display_value(RuleValue{-std::numeric_limits<double>::infinity()}), std::string("-inf"));
}

TEST(predicates_stop_at_the_child_that_decides) {
    std::vector<std::string> asked;
    // The reader records each field name it is asked for so the test can count lookups; only "a"
    // has a value, and every other name reads as absent.
    const Predicate::FieldReader read = [&](std::string_view name) -> std::optional<RuleValue> {
        asked.emplace_back(name);
        if (name == "a") return RuleValue{std::int64_t{1}};
        return std::nullopt;
    };
    const Predicate a1 = Predicate::field("a", Cmp::Eq, std::int64_t{1});
    const Predicate b1 = Predicate::field("b", Cmp::Eq, std::int64_t{1});
    // any stops at a1, which is true, so b is never read: one lookup.
    CHECK(Predicate::any({a1, b1}).evaluate(read));
    CHECK_EQ(asked.size(), std::size_t{1});
    asked.clear();
    // all stops at b1, which is false because b is absent, so a is never read.
    CHECK(!Predicate::all({b1, a1}).evaluate(read));
    CHECK_EQ(asked.size(), std::size_t{1});
    // A comparison on an absent field is false, so its negation is true.
    CHECK(Predicate::negate(b1).evaluate(read));
    // An empty all is true and an empty any is false.
    CHECK(Predicate::all({}).evaluate(read));
    CHECK(!Predicate::any({}).evaluate(read));
    // display writes the tree in prefix form, with each comparison shown as name, operator and
    // value.
    CHECK_EQ(Predicate::negate(Predicate::all({a1, b1})).display(), std::string("not(all(a == 1, b == 1))"));
}

// Combining shares the nodes it is given, and nesting stops at the limit:
// a combination whose children are at the limit is refused before it is made.
TEST(predicates_nest_up_to_the_limit) {
    Predicate p = Predicate::field("a", Cmp::Eq, std::int64_t{1});
    // Each pass wraps p once more, alternately in negate and in all({p, p}), after checking that
    // the wrapping is still allowed.
    for (std::size_t depth = 1; depth < Predicate::kMaxDepth; ++depth) {
        CHECK(Predicate::nesting({&p, 1}).ok());
        p = depth % 2 ? Predicate::negate(p) : Predicate::all({p, p});
    }
    // Starting from depth 1, kMaxDepth - 1 wraps reach exactly kMaxDepth.
    CHECK_EQ(p.depth(), Predicate::kMaxDepth);
    // nesting asks whether a combination of these children would go past the limit; at the limit
    // it is refused before any node is built.
    const auto refused = Predicate::nesting({&p, 1});
    CHECK(!refused.ok());
    if (!refused.ok()) CHECK_EQ(refused.error().message, std::string("predicates nest at most 100 levels deep"));
    // Shared, not copied: a copy's children are the very same nodes.
    const Predicate copy = p;
    CHECK(&copy.children().front() == &p.children().front());
}

TEST(scopes_match_paths_ignoring_ascii_case) {
    RuleScope only{RuleScope::Kind::OnlyIn, {"MESH"}};
    // OnlyIn keeps a path that contains a listed name, compared with ASCII case folded: "MESH"
    // matches "Mesh".
    CHECK(only.keeps("/a/Mesh/x.k"));
    CHECK(!only.keeps("/a/parts/x.k"));
    // An ExceptIn scope with one empty name drops "/a".
    RuleScope except{RuleScope::Kind::ExceptIn, {""}};
    CHECK(!except.keeps("/a"));
    // An OnlyIn scope with no names keeps no path.
    RuleScope none{RuleScope::Kind::OnlyIn, {}};
    CHECK(!none.keeps("/a"));
}

namespace {

// A random body for a fixed-group keyword: card lines in fixed or free
// format with blanks, unreadable and float values, comment and blank lines
// between them, short lines, CR line ends.
std::string random_body(std::mt19937_64& rng, std::size_t lines, int width, int fields, bool two_line_solid) {
    std::string out;
    std::uniform_int_distribution<int> pick(0, 99);
    for (std::size_t i = 0; i < lines; ++i) {
        // r picks the line kind: 0 to 3 a comment, 4 to 6 an empty line or, for 5, one of spaces
        // only, anything else a card line.
        const int r = pick(rng);
        if (r < 4) {
            out += "$ comment " + std::to_string(i) + "\n";
            continue;
        }
        if (r < 7) {
            out += r == 5 ? "   \n" : "\n";
            continue;
        }
        // About one card line in ten is free format, with fields separated by commas.
        const bool free = pick(rng) < 10;
        // For two_line_solid, even-numbered lines carry exactly two fields; every other line has
        // between 1 and fields fields.
        const int n = two_line_solid && i % 2 == 0 ? 2 : 1 + pick(rng) % fields;
        std::string line;
        for (int f = 0; f < n; ++f) {
            std::string v;
            // Field kinds by k: blank below 8, unreadable "abc" below 11, a float below 15, a
            // negative number below 17, else an integer from 0 to 59.
            const int k = pick(rng);
            if (k < 8) v = "";
            else if (k < 11) v = "abc";
            else if (k < 15) v = std::to_string(pick(rng)) + ".7";
            else if (k < 17) v = "-" + std::to_string(1 + pick(rng));
            else v = std::to_string(pick(rng) % 60);
            if (free) {
                line += (f ? "," : "") + v;
            } else {
                // Fixed format right-aligns each value in width columns; a value wider than that
                // spills into the next field.
                line += std::string(static_cast<std::size_t>(std::max<int>(0, width - static_cast<int>(v.size()))), ' ') + v;
            }
        }
        // About one card line in twenty ends in CR LF.
        out += line + (pick(rng) < 5 ? "\r\n" : "\n");
    }
    return out;
}

using Site = std::tuple<std::uint32_t, std::uint32_t, std::int64_t, std::uint64_t>;

std::vector<Site> walk_sites(const CardStructure& s, const StructuredBlock& block) {
    std::vector<Site> out;
    // The structure walk gives the expected sites: card, field, value and the byte offset where
    // the line starts.
    for_each_reference(s, block, [&](const ReferenceSite& r) { out.emplace_back(r.card, r.field, r.value, r.line_start); });
    return out;
}

std::vector<Site> scan_sites(const FixedLayout& layout, std::string_view body, std::string_view text, std::size_t first) {
    std::vector<Site> out;
    bool encrypted = false;
    // The offset is taken from body, not from text, so sites found in a piece compare with those
    // of the whole; text must therefore be a view into body.
    scan_fixed_references(layout, text, first, [&](const FixedSlot& slot, std::int64_t v, std::string_view line) {
        out.emplace_back(slot.card, slot.field, v, static_cast<std::uint64_t>(line.data() - body.data()));
    }, encrypted);
    return out;
}

std::string show_sites(const std::vector<Site>& sites) {
    std::string out;
    // Sites print as card.field=value@offset, in the order found, so both order and content are
    // compared.
    for (const auto& [c, f, v, at] : sites)
        out += std::to_string(c) + "." + std::to_string(f) + "=" + std::to_string(v) + "@" + std::to_string(at) + " ";
    return out;
}

}  // namespace

TEST(fixed_scan_equals_the_structure_walk) {
    struct Kind {
        const char* name;
        int width;
        int fields;
        bool two_line;
        CardFormat format;
    };
    // Width 8 goes with Standard cards and width 20 with Long ones; the solid entry with true
    // draws two-field even lines.
    const Kind kinds[] = {
        {"ELEMENT_SHELL", 8, 10, false, CardFormat::Standard},
        {"ELEMENT_SHELL", 20, 10, false, CardFormat::Long},
        {"ELEMENT_SOLID", 8, 10, false, CardFormat::Standard},
        {"ELEMENT_SOLID", 8, 8, true, CardFormat::Standard},
        {"ELEMENT_BEAM", 8, 10, false, CardFormat::Standard},
        {"ELEMENT_SHELL_THICKNESS", 8, 10, false, CardFormat::Standard},  // not a fixed group: no layout
        {"NODE", 8, 6, false, CardFormat::Standard},
    };
    std::mt19937_64 rng(11);
    for (const Kind& k : kinds) {
        std::optional<KeywordEntry> entry = KeywordLibrary::lookup(k.name);
        CHECK(entry.has_value());
        if (!entry) continue;
        const CardStructure& s = structure_of(*entry);
        for (std::uint64_t round = 0; round < check::rounds(40); ++round) {
            // Bodies grow by three lines per round, from one line up.
            const std::string body = random_body(rng, 1 + round * 3, k.width, k.fields, k.two_line);
            StructuredBlock block{body, k.format, {}};
            std::optional<FixedLayout> layout = fixed_reference_layout(s, block);
            // A layout exists exactly when the structure marks the keyword as a fixed group; the
            // SHELL_THICKNESS entry checks the case with none.
            CHECK_EQ(layout.has_value(), s.fixed_group);
            if (!layout) continue;
            const std::vector<Site> expected = walk_sites(s, block);
            const std::string what = std::string(k.name) + " round " + std::to_string(round);
            CHECK_EQ_FOR(show_sites(scan_sites(*layout, body, body, 0)), show_sites(expected), what);
            // In pieces of every size from a few bytes up.
            for (std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{40}, std::size_t{333}}) {
                std::vector<Site> pieces;
                // Each piece is scanned with its own first value, and the sites of all pieces,
                // joined in order, must equal those of the whole body.
                for (const FixedPiece& p : cut_fixed_pieces(body, size, layout->lines.size())) {
                    std::vector<Site> part = scan_sites(*layout, body, p.text, p.first);
                    pieces.insert(pieces.end(), part.begin(), part.end());
                }
                CHECK_EQ_FOR(show_sites(pieces), show_sites(expected), what + " pieces of " + std::to_string(size));
            }
        }
    }
}

namespace {

// A deck of several files, each with every kind of fault the checks find.
std::string make_deck(const TempDir& dir, int files) {
    std::string root = "*KEYWORD\n";
    for (int f = 0; f < files; ++f) {
        std::string t = "*KEYWORD\n*NODE\n";
        // base keeps each file's node and element ids in their own range of 1000.
        const int base = f * 1000;
        for (int n = 1; n <= 300; ++n) t += field(base + n, 8) + "\n";
        t += "*ELEMENT_SHELL\n";
        for (int e = 1; e <= 400; ++e) {
            // Every 97th element (97, 194, 291, 388) takes node base + 999, which is never defined
            // since nodes run only from base + 1 to base + 300; it fills two of the four node
            // fields.
            const int n1 = base + 1 + e % 300, n2 = e % 97 == 0 ? base + 999 : base + 1 + (e * 7) % 300;
            t += field(base + e, 8) + field(f + 1, 8) + field(n1, 8) + field(n2, 8) + field(n1, 8) + field(n2, 8) + "\n";
            // A comment and an empty line every 50 elements place other lines between the cards.
            if (e % 50 == 0) t += "$ a comment\n\n";
        }
        // For files 0, 3 and 6 the part points at material 99, which no file defines.
        t += "*PART\npart\n" + field(f + 1, 10) + field(f + 1, 10) + field(f % 3 == 0 ? 99 : f + 1, 10) + "\n";
        t += "*SECTION_SHELL\n" + field(f + 1, 10) + "\n" + field(1, 10) + "\n";
        t += "*MAT_ELASTIC\n" + field(f + 1, 10) + "\n";
        t += "*DEFINE_CURVE\n" + field(f + 1, 10) + "\n" + field(0, 20) + field(1, 20) + "\n";
        // A second curve, 500 or 501, is defined in several files, so the ids repeat across the
        // deck.
        t += "*DEFINE_CURVE\n" + field(500 + f % 2, 10) + "\n";
        // The first load uses curve f + 1, which exists; the second uses 700 + f, which is never
        // defined.
        t += "*LOAD_NODE_POINT\n" + field(base + 5, 10) + field(3, 10) + field(f + 1, 10) + "\n" +
             field(base + 7, 10) + field(3, 10) + field(700 + f, 10) + "\n";
        // LOAD_RIGID_BODY is the keyword forbidden by the last rule below, so each file gives one
        // such finding.
        t += "*LOAD_RIGID_BODY\n" + field(f + 1, 10) + field(3, 10) + field(f + 1, 10) + "\n";
        t += "*END\n";
        dir.write("part" + std::to_string(f) + ".k", t);
        root += "*INCLUDE\npart" + std::to_string(f) + ".k\n";
    }
    // missing.k is never written, so the include rule has something to report.
    root += "*INCLUDE\nmissing.k\n*END\n";
    return dir.write("main.k", root);
}

}  // namespace

TEST(rules_on_one_thread_equal_rules_on_the_pool) {
    TempDir dir;
    const std::string root = make_deck(dir, 9);
    Result<std::shared_ptr<DeckModel>> opened = open_deck(root);
    CHECK(opened.ok());
    if (!opened) return;
    const DeckModel& deck = **opened;
    std::vector<Rule> rules = {Rule::duplicate_ids(), Rule::include_missing(), Rule::references_resolve(),
                               Rule::references_resolve_with_connectivity(), Rule::unreferenced_entities(),
                               Rule::rigid_context(), Rule::keyword_forbidden("LOAD_RIGID_BODY").value()};
    // Runs on the worker pool by default; the same rules run again inside SerialScope below, which
    // keeps the work on one thread while it is alive.
    const std::vector<std::string> parallel = show_all(run_rules(deck, rules));
    std::vector<std::string> serial;
    {
        pool::SerialScope one_thread;
        serial = show_all(run_rules(deck, rules));
    }
    // Both runs must give the same findings in the same order, not only the same set.
    CHECK_EQ(join(parallel), join(serial));
    // Every kind of finding is there: 9 files, each with a missing node on
    // four elements (two fields each), a part of file 0, 3, 6 without its
    // material, a missing curve on a load.
    std::size_t connectivity = 0;
    for (const std::string& f : parallel) connectivity += f.find("ELEMENT_SHELL.N") != std::string::npos;
    // Nine files with four elements each, in two fields per element, give 72 findings on the node
    // fields.
    CHECK_EQ(connectivity, std::size_t{9 * 4 * 2});
    CHECK(parallel.size() > 100);

    // The connectivity check read in pieces of any size gives the same.
    RuleCheck conn = Rule::references_resolve_with_connectivity().check();
    // The reference check with its default options gives the base result for the piece sizes
    // below.
    const std::vector<std::string> whole = show_all(check_references_resolve(deck, conn));
    for (std::size_t piece : {std::size_t{1}, std::size_t{100}, std::size_t{5000}}) {
        // Each piece size must reproduce the same findings on the pool and then, with one_thread
        // alive until the end of this pass, on one thread.
        CHECK_EQ(join(show_all(check_references_resolve(deck, conn, ReferenceScanOptions{piece}))), join(whole));
        pool::SerialScope one_thread;
        CHECK_EQ(join(show_all(check_references_resolve(deck, conn, ReferenceScanOptions{piece}))), join(whole));
    }
}
