// The deck model's kernels: the line-feed count and line numbers against a
// plain count, id sets against a plain set, the two global-id forms, the
// fixed-group id reading against the card structure's walk on random
// bodies, and a deck whose indices are built by many threads at once.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "check.hpp"
#include "keywords/library.hpp"
#include "model/deck.hpp"
#include "model/definitions.hpp"
#include "model/ids.hpp"
#include "model/references.hpp"
#include "parser/line_scan.hpp"
#include "schema/structure_read.hpp"

namespace {

using morvik::EntityKind;
using morvik::IdSet;
using morvik::KeywordText;

// Draws uniformly from 0 to n - 1 inclusive. n must be at least 1, because with 0 the bound n - 1
// wraps to the largest size_t. Every call in this file passes a positive n.
std::size_t pick(std::mt19937_64& rng, std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

// Copies the string's bytes into a fresh vector before handing them to SourceBytes::owned, so a
// temporary string can be passed. The label "mem.k" is only the name the text carries.
KeywordText text_of(const std::string& bytes) {
    return morvik::keyword_text_from_source(morvik::SourceBytes::owned(std::vector<char>(bytes.begin(), bytes.end())),
                                            "mem.k");
}

// A folder of files for one test, removed with it.
struct TempDir {
    // Absolute directory path filled by the constructor. write() joins file names onto it, and the
    // destructor deletes the whole tree.
    std::string path;
    // mkdtemp rewrites the trailing X characters of the local buffer in place and creates the
    // directory. Its result points into that buffer, so it is copied into path before the buffer
    // goes out of scope.
    TempDir() {
        char name[] = "/tmp/morvik-deck-XXXXXX";
        path = ::mkdtemp(name);
    }
    // Removes the directory and everything written into it through the shell. The single quotes
    // keep the path one argument.
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    // Binary mode writes the bytes unchanged, so carriage returns stay in the file. The unnamed
    // ofstream is destroyed, and so flushed and closed, at the end of its statement, before the
    // path is returned for open_deck to read.
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

// Checks both the fast and the scalar line-feed counters against std::count on short random
// strings, and checks the fast one again from every start offset.
TEST(line_feed_count_matches_a_plain_count) {
    // A fixed seed makes every failure repeat on the next run.
    std::mt19937_64 rng(7);
    for (int round = 0; round < 400; ++round) {
        // Lengths run from 0 to 199, so the empty string is covered, and so are lengths that are
        // not a multiple of eight.
        std::string s(pick(rng, 200), 'x');
        // pick returns at most 6, so the literal's terminating null at index 7 is never chosen.
        for (char& c : s) c = "\n\r a\x8a\x0a\xff"[pick(rng, 7)];
        // The reference answer is a plain std::count of '\n' over the whole string.
        const std::uint64_t plain = static_cast<std::uint64_t>(std::count(s.begin(), s.end(), '\n'));
        // The fast counter and the scalar counter must both equal the plain count.
        CHECK_EQ(morvik::count_line_feeds(s), plain);
        CHECK_EQ(morvik::count_line_feeds_scalar(s), plain);
        // Every start, so that the eight-byte steps meet every alignment.
        for (std::size_t at = 0; at < s.size(); ++at)
            CHECK_EQ(morvik::count_line_feeds(std::string_view(s).substr(at)),
                     static_cast<std::uint64_t>(std::count(s.begin() + static_cast<std::ptrdiff_t>(at), s.end(), '\n')));
    }
}

// Buffers long enough for the counter's lanes to be summed many times,
// from no line feeds to nothing else (every lane near its limit).
TEST(line_feeds_counted_over_long_buffers) {
    // A separate seed keeps this test's buffers independent of the short-string test.
    std::mt19937_64 rng(17);
    // Density is the chance, in percent, that a byte is a line feed. 0 gives none. 100 makes every
    // byte one, because pick(rng, 100) is always below 100.
    for (int density : {0, 1, 7, 50, 100}) {
        // Each buffer holds 60000 to 90000 bytes, long enough for the counter's partial sums to be
        // gathered many times.
        std::string s(std::uniform_int_distribution<std::size_t>(60000, 90000)(rng), 'x');
        for (char& c : s)
            if (static_cast<int>(pick(rng, 100)) < density) c = '\n';
        const auto plain = static_cast<std::uint64_t>(std::count(s.begin(), s.end(), '\n'));
        CHECK_EQ(morvik::count_line_feeds(s), plain);
        // The view starts at byte 3 and is size - 70 bytes long, so it ends at size - 67. That
        // matches the range begin + 3 to end - 67 counted on the right, with both ends off any
        // eight-byte boundary.
        CHECK_EQ(morvik::count_line_feeds(std::string_view(s).substr(3, s.size() - 70)),
                 static_cast<std::uint64_t>(std::count(s.begin() + 3, s.end() - 67, '\n')));
    }
}

// Compares IdSet::build with std::set on random id lists, then pins which form build chooses for a
// few chosen lists.
TEST(id_sets_agree_with_a_plain_set) {
    std::mt19937_64 rng(11);
    for (int round = 0; round < 300; ++round) {
        // Compact ranges, scattered ids, negatives, duplicates, extremes.
        std::vector<std::int64_t> ids;
        // Up to 199 ids per round, and sometimes none, which builds an empty set.
        const std::size_t n = pick(rng, 200);
        // The base is 0, 1e9 or 2e9, so the ids need not start near zero.
        const std::int64_t base = static_cast<std::int64_t>(pick(rng, 3)) * 1000000000;
        // spread is 2^k for k from 0 to 39. It runs from one possible value to a range about
        // 5.5e11 wide, giving both compact and scattered lists.
        const std::int64_t spread = std::int64_t{1} << pick(rng, 40);
        for (std::size_t i = 0; i < n; ++i) {
            // Each id lies in base to base + spread - 1 before any negation.
            std::int64_t v = base + static_cast<std::int64_t>(pick(rng, static_cast<std::size_t>(spread)));
            // One id in ten is negated, so a set can hold ids on both sides of zero.
            if (pick(rng, 10) == 0) v = -v;
            // One id in fifty is replaced by INT64_MIN or INT64_MAX, the ends of the range.
            if (pick(rng, 50) == 0) v = pick(rng, 2) ? INT64_MIN : INT64_MAX;
            ids.push_back(v);
            // One id in eight is pushed twice. The size check below expects duplicates to count
            // once.
            if (pick(rng, 8) == 0) ids.push_back(v);
        }
        // The set under test, built from the raw list with its duplicates and in no particular
        // order.
        const IdSet set = IdSet::build(ids);
        // The reference: std::set drops duplicates, so its size is the number of distinct ids.
        const std::set<std::int64_t> plain(ids.begin(), ids.end());
        CHECK_EQ(set.size(), plain.size());
        // Every id that went in must be found, negated and extreme ones included.
        for (std::int64_t id : ids) CHECK(set.contains(id));
        for (int probe = 0; probe < 200; ++probe) {
            // Probes span base - spread / 2 to base + 1.5 * spread - 1, so they fall below, inside
            // and above the drawn range. With spread 1 they are base or base + 1.
            std::int64_t v = base + static_cast<std::int64_t>(pick(rng, static_cast<std::size_t>(spread) * 2)) - spread / 2;
            // A quarter of the probes are negated, testing the negative side too.
            if (pick(rng, 4) == 0) v = -v;
            // For each probe, contains must agree with the reference set, including for absent
            // ids.
            CHECK_EQ(set.contains(v), plain.count(v) == 1);
        }
    }
    // The two forms and where one turns into the other.
    std::vector<std::int64_t> compact;
    // 1000 ids, 128 apart, from 128 to 128000, which build expects to store in its dense form.
    for (std::int64_t i = 1; i <= 1000; ++i) compact.push_back(i * 128);
    // dense() reports which of the two forms build chose. contains is expected to answer the same
    // either way.
    CHECK(IdSet::build(compact).dense());
    compact.push_back(128 * 1000 + 300);  // 1001 ids over 128173 positions
    CHECK(!IdSet::build(compact).dense());
    // Two adjacent negative ids are expected in the sparse form.
    CHECK(!IdSet::build({-1, -2}).dense());
    // A list mixing signs, 5 and -7, is expected dense, and the next two lines check that the
    // dense form still keeps -7 and 7 apart.
    CHECK(IdSet::build({5, -7}).dense());
    CHECK(IdSet::build({5, -7}).contains(-7));
    CHECK(!IdSet::build({5, -7}).contains(7));
    // Two ids about 1.07e9 apart are expected in the sparse form.
    CHECK(!IdSet::build({0, std::int64_t{1} << 30}).dense());
}

// Builds sets from several IdRuns, each shifted by its own offset, and compares them with the
// shifted values in a std::set.
TEST(id_sets_from_runs_and_offsets_agree_with_a_plain_set) {
    // Fixed seed so a failing round repeats.
    std::mt19937_64 rng(29);
    for (int round = 0; round < 400; ++round) {
        // Parts of ascending stretches (runs), repeats, stray and negative
        // ids, the ends of the range; offsets that move runs across 0 and
        // wrap them around the ends.
        std::vector<morvik::IdRuns> runs(1 + pick(rng, 3));
        // Keeps each run's raw values in push order, so values() can be compared with them.
        std::vector<std::vector<std::int64_t>> pushed(runs.size());
        std::vector<IdSet::Part> parts;
        std::set<std::int64_t> plain;
        for (std::size_t p = 0; p < runs.size(); ++p) {
            // Offsets are none, small positive, small negative, near INT64_MAX or near INT64_MIN.
            // The last two make additive_id wrap ids past the end of the range.
            std::int64_t offset = 0;
            switch (pick(rng, 5)) {
                case 0: break;
                case 1: offset = static_cast<std::int64_t>(pick(rng, 100000)); break;
                case 2: offset = -static_cast<std::int64_t>(pick(rng, 300)); break;
                case 3: offset = INT64_MAX - static_cast<std::int64_t>(pick(rng, 50)); break;
                default: offset = INT64_MIN + static_cast<std::int64_t>(pick(rng, 50)); break;
            }
            // Up to seven stretches per run, each one ascending by one.
            const std::size_t stretches = pick(rng, 8);
            for (std::size_t k = 0; k < stretches; ++k) {
                // Most stretches start between -200 and 1799, so some cross zero.
                std::int64_t start = static_cast<std::int64_t>(pick(rng, 2000)) - 200;
                // One stretch in twenty starts within 5 of INT64_MAX, so it reaches the top of the
                // range.
                if (pick(rng, 20) == 0) start = INT64_MAX - static_cast<std::int64_t>(pick(rng, 5));
                // One stretch in twenty starts at INT64_MIN, the bottom end.
                if (pick(rng, 20) == 0) start = INT64_MIN;
                const std::size_t n = pick(rng, 150);
                for (std::size_t i = 0; i < n; ++i) {
                    // The stretch's i-th value is start + i, stepped with additive_id, whose
                    // wrapping at the range ends global_ids_in_both_forms pins.
                    const std::int64_t v = morvik::additive_id(start, static_cast<std::int64_t>(i));
                    if (i > 0 && v == INT64_MIN) break;  // one stretch never wraps itself
                    pushed[p].push_back(v);
                    // One value in thirty is repeated, so runs must tolerate duplicates.
                    if (pick(rng, 30) == 0) pushed[p].push_back(v);
                }
            }
            for (std::int64_t v : pushed[p]) {
                // The run receives the raw value, while the reference gets the value moved by the
                // part's offset.
                runs[p].push_back(v);
                // The reference holds exactly what the shifted run should contribute, with
                // wrapping for the near-end offsets.
                plain.insert(morvik::additive_id(v, offset));
            }
            // A run hands back its values unchanged, in push order and with repeats.
            CHECK(runs[p].values() == pushed[p]);
            // size counts every pushed value, repeats included, unlike the set built below.
            CHECK_EQ(runs[p].size(), pushed[p].size());
            // The part holds the run's address. runs is sized once before this loop and never
            // grows, so the addresses stay valid until build reads them.
            parts.push_back(IdSet::Part{&runs[p], offset});
        }
        // The set is built from all the parts together, with their offsets applied.
        const IdSet set = IdSet::build(parts);
        // The set's size is the number of distinct shifted ids, after overlaps across parts are
        // removed.
        CHECK_EQ(set.size(), plain.size());
        for (std::int64_t id : plain) CHECK(set.contains(id));
        for (int probe = 0; probe < 300; ++probe) {
            // Most probes fall between -1000 and 2999, around where the small stretches land.
            std::int64_t v = static_cast<std::int64_t>(pick(rng, 4000)) - 1000;
            // A third of the probes lie from 3 below to 2996 above the smallest expected id,
            // wrapping where needed, to hit the edges of the shifted runs.
            if (pick(rng, 3) == 0 && !plain.empty()) v = morvik::additive_id(*plain.begin(), static_cast<std::int64_t>(pick(rng, 3000)) - 3);
            CHECK_EQ(set.contains(v), plain.count(v) == 1);
        }
    }
}

// Pins the two ways an offset is applied to an id, and the offset each entity kind takes from
// TransformOffsets.
TEST(global_ids_in_both_forms) {
    // additive_id adds the offset to the signed id. 5 gives 1005 and -7 gives 993.
    CHECK_EQ(morvik::additive_id(5, 1000), 1005);
    CHECK_EQ(morvik::additive_id(-7, 1000), 993);
    // sign_keeping_id moves the id away from zero by the offset and keeps its sign: -7 gives -1007
    // and 7 gives 1007.
    CHECK_EQ(morvik::sign_keeping_id(-7, 1000), -1007);
    CHECK_EQ(morvik::sign_keeping_id(7, 1000), 1007);
    // Zero stays zero, so a blank or unset id is never shifted into a real one.
    CHECK_EQ(morvik::sign_keeping_id(0, 1000), 0);
    CHECK_EQ(morvik::sign_keeping_id(-7, 0), -7);
    // A negative offset moves a positive id toward zero: 7 with -3 gives 4.
    CHECK_EQ(morvik::sign_keeping_id(7, -3), 4);
    // Wrapping, never undefined, at the ends of the range.
    CHECK_EQ(morvik::additive_id(INT64_MAX, 1), INT64_MIN);
    // At INT64_MIN the sign-keeping form is also expected to wrap, landing on INT64_MAX.
    CHECK_EQ(morvik::sign_keeping_id(INT64_MIN, 1), INT64_MAX);
    // Eight distinct values, so each check below shows which slot a kind reads.
    morvik::TransformOffsets o{1, 2, 3, 4, 5, 6, 7, 8};
    CHECK_EQ(morvik::offset_for(o, EntityKind::Node), 1);
    CHECK_EQ(morvik::offset_for(o, EntityKind::Element), 2);
    CHECK_EQ(morvik::offset_for(o, EntityKind::Part), 3);
    // Eos and ThermalMaterial share the fourth slot.
    CHECK_EQ(morvik::offset_for(o, EntityKind::Eos), 4);
    CHECK_EQ(morvik::offset_for(o, EntityKind::ThermalMaterial), 4);
    CHECK_EQ(morvik::offset_for(o, EntityKind::DiscreteSet), 5);
    CHECK_EQ(morvik::offset_for(o, EntityKind::Curve), 6);
    CHECK_EQ(morvik::offset_for(o, EntityKind::Define), 7);
    // Sensor and Hourglass share the eighth slot.
    CHECK_EQ(morvik::offset_for(o, EntityKind::Sensor), 8);
    CHECK_EQ(morvik::offset_for(o, EntityKind::Hourglass), 8);
}

// Bodies of card lines of every shape the readers meet.
std::string random_body(std::mt19937_64& rng, std::size_t lines) {
    // Blank and space-only lines, comments, fixed-width columns, comma-separated tokens, a lone
    // carriage return, over-long fields and text that is not a number.
    static const char* const shapes[] = {
        "", "   ", "$ comment", "   $ indented", "       1       2", "3,4", "      -5", " 6 ,7.5,", "\r", "12345678",
        "       9      10      11      12      13      14      15      16      17      18", "     2.5", "abc",
        "       0       1", "        ", "      12", "   1e3,2", "1234567890123456789012345",
    };
    std::string out;
    for (std::size_t i = 0; i < lines; ++i) {
        // Each line is one shape chosen at random, so the same shape may repeat.
        out += shapes[pick(rng, sizeof shapes / sizeof *shapes)];
        // A quarter of the lines end in CRLF. After the "\r" shape this gives "\r\r\n".
        out += pick(rng, 4) == 0 ? "\r\n" : "\n";
    }
    return out;
}

// The fast id extraction of local_definitions must give exactly the ids that a field-by-field walk
// of the card structure reads, in the same order.
TEST(fixed_group_ids_equal_the_walk) {
    // Fixed seed so a failing body can be reproduced from the printed file.
    std::mt19937_64 rng(3);
    // Keywords that define ids from a fixed column group, including the "NODE +" long form.
    const char* const keywords[] = {"NODE", "NODE +", "ELEMENT_SHELL", "ELEMENT_SOLID", "ELEMENT_SHELL_THICKNESS",
                                    "ELEMENT_BEAM", "HOURGLASS", "SECTION_BEAM"};
    for (int round = 0; round < static_cast<int>(morvik::check::rounds(600)); ++round) {
        const std::string keyword = keywords[pick(rng, sizeof keywords / sizeof *keywords)];
        // Block 0 is *KEYWORD and block 1 is the keyword under test, with 0 to 11 random body
        // lines before *END.
        const std::string file = "*KEYWORD\n*" + keyword + "\n" + random_body(rng, pick(rng, 12)) + "*END\n";
        const KeywordText text = text_of(file);
        // Extraction over every scope, used both for the result and for the scope split below.
        const morvik::LocalDefinitions local = morvik::local_definitions(text);
        // Block 1 is the keyword under test, so a builtin block must be found for it.
        std::optional<morvik::BuiltinBlock> b = morvik::builtin_block(text, 1);
        CHECK(b.has_value());
        // The defining rule is looked up from the name as written in block 1.
        std::optional<morvik::NameDefinition> def = morvik::name_definition(morvik::block_name_bytes(text.bytes(), text.blocks[1]));
        CHECK(def.has_value());
        // Skips the rest of the round once a check has failed, so the missing value is never
        // dereferenced.
        if (!b || !def) continue;
        const morvik::CardStructure& s = morvik::structure_of(b->entry);
        // The walk: every site of the id field.
        std::vector<std::int64_t> walked;
        // The id field is the first field of the rule's id card, and its name drives the walk.
        const std::string& name = s.cards[def->rule.id_card].fields[0].name;
        morvik::for_each_field_site(s, b->block, name, [&](std::size_t, std::size_t row, const morvik::FieldSite& site) {
            // Only row 0 sites that actually hold the field count. Rows past the first and lines
            // without the field give no id.
            if (row != 0 || !site.has_field) return;
            // The id is read from the field's bytes with the same reader used for definitions.
            // Fields that are not ids are left out.
            if (std::optional<std::int64_t> id = morvik::read_defined_id(
                    b->block.body.substr(site.field_start, site.field_end - site.field_start)))
                walked.push_back(*id);
        });
        // The ids the fast extraction filed under the rule's entity kind.
        const std::vector<std::int64_t> got = local.ids[static_cast<std::size_t>(def->rule.kind)].values();
        // The two scopes split what the whole extraction finds.
        const morvik::DefinitionScope own = def->rule.mesh() ? morvik::DefinitionScope::Mesh : morvik::DefinitionScope::Library;
        const morvik::DefinitionScope other = def->rule.mesh() ? morvik::DefinitionScope::Library : morvik::DefinitionScope::Mesh;
        CHECK(morvik::local_definitions(text, own).ids == local.ids);
        CHECK(morvik::local_definitions(text, other).ids == morvik::LocalDefinitions{}.ids);
        // The body is printed only on a mismatch, so a failing round can be rerun by hand.
        if (got != walked) {
            CHECK(got == walked);
            std::fprintf(stderr, "keyword %s, body:\n%s\n", keyword.c_str(), file.c_str());
        }
    }
}

// Checks, name by name, whether name_definition finds a defining rule and which entity kind it
// defines.
TEST(defining_rules_of_the_corrected_keywords) {
    struct Case {
        const char* name;
        bool defines;
        // Expected kind. It is only checked when defines is true, so the non-defining rows give a
        // kind only to fill the field.
        EntityKind kind;
    };
    const Case cases[] = {
        {"PART", true, EntityKind::Part},
        {"PART_INERTIA", true, EntityKind::Part},
        {"PART_CONTACT", true, EntityKind::Part},
        {"PART_COMPOSITE", true, EntityKind::Part},
        {"PART_AVERAGED", true, EntityKind::Part},
        {"PART_MOVE", false, EntityKind::Part},
        {"PART_DUPLICATE", false, EntityKind::Part},
        {"PART_MODES", false, EntityKind::Part},
        {"PART_SENSOR", false, EntityKind::Part},
        {"PART_ANNEAL", false, EntityKind::Part},
        {"ICFD_PART", true, EntityKind::IcfdPart},
        {"ICFD_PART_VOL", true, EntityKind::IcfdPart},
        {"ICFD_SECTION", true, EntityKind::IcfdSection},
        {"ICFD_MAT", true, EntityKind::IcfdMaterial},
        {"ELEMENT_SHELL_THICKNESS", true, EntityKind::ShellElement},
        {"ELEMENT_TSHELL", true, EntityKind::ThickShellElement},
        {"ELEMENT_DISCRETE_SPHERE", true, EntityKind::OtherElement},
        {"ELEMENT_MASS_NODE_SET", true, EntityKind::OtherElement},
        {"HOURGLASS", true, EntityKind::Hourglass},
        {"SET_PART", true, EntityKind::PartSet},
        {"SET_NODE", true, EntityKind::NodeSet},
        {"SET_SHELL", true, EntityKind::ShellSet},
        {"SET_PART_ADD", true, EntityKind::PartSet},
        {"SET_NODE_ADD_ADVANCED", true, EntityKind::NodeSet},
        {"MAT_T01", true, EntityKind::ThermalMaterial},
        {"MAT_T11", true, EntityKind::ThermalMaterial},
        {"MAT_THERMAL_ISOTROPIC", true, EntityKind::ThermalMaterial},
        {"MAT_ELASTIC_TITLE", true, EntityKind::Material},
        {"MAT_NONLOCAL", false, EntityKind::Material},
        {"MAT_084", false, EntityKind::Material},
        {"MAT_WINFRITH_CONCRETE_REINFORCEMENT", false, EntityKind::Material},
        {"MAT_ADD_EROSION", false, EntityKind::Material},
        {"DEFINE_CURVE_TITLE", true, EntityKind::Curve},
        {"DEFINE_CURVE_FEEDBACK", false, EntityKind::Curve},
        {"DEFINE_CURVE_TRIM", false, EntityKind::Curve},
        {"DEFINE_CURVE_TRIM_3D", false, EntityKind::Curve},
        {"DEFINE_TABLE", true, EntityKind::Curve},
        {"NODE+", true, EntityKind::Node},
        {"KEYWORD", false, EntityKind::Node},
    };
    for (const Case& c : cases) {
        std::optional<morvik::NameDefinition> d = morvik::name_definition(c.name);
        // A wrong yes or no is reported with the name, and the kind is not compared.
        if (d.has_value() != c.defines) {
            CHECK(d.has_value() == c.defines);
            std::fprintf(stderr, "  for %s\n", c.name);
            continue;
        }
        // The kind is compared only when a rule was found and was expected.
        if (d && d->rule.kind != c.kind) {
            CHECK(d->rule.kind == c.kind);
            std::fprintf(stderr, "  for %s\n", c.name);
        }
    }
    // The id sits on card 1 for PART and PART_INERTIA, after their title line, and on card 0 for
    // ICFD_PART.
    for (const char* name : {"PART_INERTIA", "PART", "ICFD_PART"}) {
        const std::optional<morvik::NameDefinition> d = morvik::name_definition(name);
        // 99 stands in when no rule is found, so the check fails instead of dereferencing an empty
        // optional.
        const std::uint32_t card = d ? d->rule.id_card : 99;
        CHECK_EQ_FOR(card, std::string(name) == "ICFD_PART" ? 0u : 1u, name);
    }
}

// Every index of a deck built by many threads at once is the one a single
// thread builds.
TEST(indices_built_by_many_threads_agree) {
    // Every file is written into a temporary directory that is removed when the test ends.
    TempDir dir;
    // parts.k: 60 PART blocks, each a title line then a card with the part id right-aligned in ten
    // columns, plus a MAT_ELASTIC with the same id. For p = 7 the id card starts with 9 spaces and
    // "7".
    std::string parts = "*KEYWORD\n";
    for (int p = 1; p <= 60; ++p) {
        parts += "*PART\npart " + std::to_string(p) + "\n" + std::string(10 - std::to_string(p).size(), ' ') +
                 std::to_string(p) + "         1         1\n";
        parts += "*MAT_ELASTIC\n" + std::string(10 - std::to_string(p).size(), ' ') + std::to_string(p) + "     7.8e-9\n";
    }
    parts += "*END\n";
    dir.write("parts.k", parts);
    std::string mesh = "*KEYWORD\n*NODE\n";
    // mesh.k: nodes 1 to 2000, each id right-aligned in eight columns.
    for (int n = 1; n <= 2000; ++n) mesh += std::string(8 - std::to_string(n).size(), ' ') + std::to_string(n) + "\n";
    mesh += "*END\n";
    dir.write("mesh.k", mesh);
    // The root includes mesh.k, then parts.k through INCLUDE_TRANSFORM, then parts.k again plain.
    // The checks below expect the transformed copy to hold parts at 1000 + p and materials at 100
    // + p.
    const std::string root = dir.write(
        "root.k",
        "*KEYWORD\n*INCLUDE\nmesh.k\n*INCLUDE_TRANSFORM\nparts.k\n0,0,1000,100,0,0,0,0\n0\n*INCLUDE\nparts.k\n*END\n");

    for (int round = 0; round < static_cast<int>(morvik::check::rounds(20)); ++round) {
        // Two decks are opened from the same root. many is not queried before the threads start,
        // so the eight threads are the first to ask for its definitions and id sets.
        auto serial = morvik::open_deck(root);
        auto shared = morvik::open_deck(root);
        CHECK(serial.ok() && shared.ok());
        if (!serial.ok() || !shared.ok()) return;
        const morvik::DeckModel& one = *serial.value();
        const morvik::DeckModel& many = *shared.value();
        // Four files: the root, mesh.k and two copies of parts.k, one for each include.
        CHECK_EQ(one.file_count(), std::size_t{4});
        std::vector<std::thread> threads;
        // One int per thread, so each thread writes its own element. With vector<bool>,
        // neighbouring flags would share storage.
        std::vector<int> agree(8, 0);
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                const morvik::DefinitionIndex& index = many.definitions();
                const morvik::DefinedIdSets& ids = many.defined_ids();
                // All 2000 node ids must be present.
                bool ok = ids.of(EntityKind::Node) != nullptr && ids.of(EntityKind::Node)->size() == 2000;
                for (std::int64_t p = 1; p <= 60; ++p) {
                    // Each part must be found twice: at p from the plain include, and at 1000 + p
                    // from the transformed one.
                    ok = ok && index.find(EntityKind::Part, p) && index.find(EntityKind::Part, 1000 + p);
                    // Materials are moved by their own offset, 100, and not by the part offset,
                    // 1000.
                    ok = ok && index.find(EntityKind::Material, 100 + p) && !index.find(EntityKind::Material, 1000 + p);
                }
                ok = ok && many.line_at(2, 0) == 1 && many.block_line(1, 1) == one.block_line(1, 1);
                agree[static_cast<std::size_t>(t)] = ok ? 1 : 0;
            });
        }
        // All threads are joined before their flags are read.
        for (auto& th : threads) th.join();
        for (int a : agree) CHECK_EQ(a, 1);
        // 120 parts: the 60 plain ones plus the 60 shifted ones.
        CHECK_EQ(one.definitions().by_kind[static_cast<std::size_t>(EntityKind::Part)].size(), std::size_t{120});
        CHECK_EQ(one.defined_ids().of(EntityKind::Part)->size(), std::size_t{120});
    }
}

// block_line and line_at must equal 1 plus the line feeds before the given byte offset.
TEST(line_numbers_match_a_plain_count) {
    std::mt19937_64 rng(5);
    TempDir dir;
    for (int round = 0; round < 20; ++round) {
        std::string file;
        // Up to seven blocks, and sometimes none, which gives an empty file.
        const std::size_t blocks = pick(rng, 8);
        for (std::size_t b = 0; b < blocks; ++b) {
            // Half the blocks follow a comment and a blank line, so keyword lines are not always
            // right after the previous body.
            if (pick(rng, 2)) file += "$ note\n\n";
            file += pick(rng, 2) ? "*NODE\n" : "*PART\n";
            file += random_body(rng, pick(rng, 6));
        }
        // A new file each round, since the decks opened in earlier rounds may still be tracked.
        const std::string root = dir.write("r" + std::to_string(round) + ".k", file);
        auto deck = morvik::open_deck(root);
        CHECK(deck.ok());
        if (!deck.ok()) return;
        const morvik::DeckModel& d = *deck.value();
        const KeywordText& text = d.file(0);
        for (std::size_t b = 0; b < text.blocks.size(); ++b) {
            // Byte offset where block b's keyword line begins, counted in the file as written.
            const auto at = static_cast<std::ptrdiff_t>(text.blocks[b].keyword_line_start);
            CHECK_EQ(d.block_line(0, b), 1 + static_cast<std::uint64_t>(std::count(file.begin(), file.begin() + at, '\n')));
        }
        // Every offset up to and including file.size(), one past the last byte.
        for (std::size_t off = 0; off <= file.size(); ++off)
            CHECK_EQ(d.line_at(0, off), 1 + static_cast<std::uint64_t>(
                                               std::count(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(off), '\n')));
    }
}

}  // namespace

namespace {

// Builds a DefinedIdSets holding a set only for each listed kind. Kinds that are not listed keep
// their default entry.
morvik::DefinedIdSets sets_of(std::initializer_list<std::pair<EntityKind, std::vector<std::int64_t>>> kinds) {
    morvik::DefinedIdSets out;
    for (const auto& [kind, ids] : kinds) out.sets[static_cast<std::size_t>(kind)] = std::make_shared<const IdSet>(IdSet::build(ids));
    return out;
}

// Pins how reference_resolves treats sign, offsets, kinds with no definitions, empty targets and
// targets naming several kinds.
TEST(reference_resolution_rules) {
    const morvik::RefTarget curve = morvik::RefTarget::one(EntityKind::Curve);
    const morvik::DefinedIdSets curves = sets_of({{EntityKind::Curve, {11, 12, 1005}}, {EntityKind::Part, {1}}});
    const morvik::DefinedIdSets parts_only = sets_of({{EntityKind::Part, {1}}});
    morvik::TransformOffsets shifted;
    // The curve offset. With it, reference 5 is looked up as 1005.
    shifted.idfoff = 1000;
    CHECK(morvik::reference_resolves(curves, curve, 12, nullptr));
    // A negative reference resolves by its magnitude: -12 finds 12.
    CHECK(morvik::reference_resolves(curves, curve, -12, nullptr));
    CHECK(!morvik::reference_resolves(curves, curve, 13, nullptr));
    // 5 is not a curve, though 1005 is. Without offsets it does not resolve.
    CHECK(!morvik::reference_resolves(curves, curve, 5, nullptr));
    CHECK(morvik::reference_resolves(curves, curve, 5, &shifted));
    // -5 resolves with the offset just as 5 does, matching how -12 resolved without one.
    CHECK(morvik::reference_resolves(curves, curve, -5, &shifted));
    // With the offset applied, 12 is looked up as 1012, which is not defined.
    CHECK(!morvik::reference_resolves(curves, curve, 12, &shifted));
    // A kind the deck defines nothing of, an empty deck, no target: resolves.
    CHECK(morvik::reference_resolves(parts_only, curve, 12, nullptr));
    CHECK(morvik::reference_resolves(morvik::DefinedIdSets{}, curve, 12, nullptr));
    CHECK(morvik::reference_resolves(curves, morvik::RefTarget{}, 12, nullptr));
    // A list of kinds: any defined kind that holds the id.
    morvik::RefTarget surface;
    surface.kinds = morvik::RefTarget::one(EntityKind::SegmentSet).kinds | morvik::RefTarget::one(EntityKind::PartSet).kinds;
    const morvik::DefinedIdSets sets = sets_of({{EntityKind::PartSet, {3}}, {EntityKind::SegmentSet, {4}}});
    CHECK(morvik::reference_resolves(sets, surface, 3, nullptr));
    CHECK(morvik::reference_resolves(sets, surface, 4, nullptr));
    // 5 is in neither listed kind, so it fails.
    CHECK(!morvik::reference_resolves(sets, surface, 5, nullptr));
}

// An ICFD deck with a structural part: the fluid parts are defined, so the
// ICFD keywords and the surface mesh that name them resolve.
TEST(icfd_parts_resolve_their_references) {
    // A single-file deck: one structural part, three ICFD parts (2, 3 and 10) and references to
    // them.
    TempDir dir;
    const std::string root = dir.write("icfd.k",
                                       "*KEYWORD\n"
                                       "*PART\nstructure\n         1         1         1\n"
                                       "*ICFD_PART\n         2         1         1\n         3         1         1\n"
                                       "*ICFD_PART_VOL_TITLE\nvolume\n        10         1         1\n         2         3\n"
                                       "*ICFD_BOUNDARY_PRESCRIBED_VEL\n         2         1         1\n"
                                       "*MESH_SURFACE_ELEMENT\n       1       3       1       2       3\n"
                                       "       2       4       1       2       3\n"
                                       "*MESH_VOLUME\n         1\n         2         3        10\n"
                                       "*END\n");
    auto deck = morvik::open_deck(root);
    CHECK(deck.ok());
    if (!deck.ok()) return;
    const morvik::DeckModel& d = *deck.value();
    // The flow parts are numbered apart from the structure's.
    CHECK_EQ(d.defined_ids().of(EntityKind::Part)->size(), std::size_t{1});
    CHECK_EQ(d.defined_ids().of(EntityKind::IcfdPart)->size(), std::size_t{3});
    std::vector<std::pair<std::string, std::int64_t>> unresolved;
    // Counts every reference reported, whether it resolves or not.
    std::size_t seen = 0;
    morvik::ReferenceScan scan;
    // Element lines are included in this scan, and the expected count of 16 below is counted with
    // them.
    scan.elements = true;
    morvik::for_each_file_reference(d, 0, scan, [&](const morvik::FileReference& r) {
        ++seen;
        // Resolution uses the deck's defined ids and this file's offsets, as a check of the whole
        // deck would.
        if (!morvik::reference_resolves(d.defined_ids(), r.site.target, r.site.value, d.offsets_of(0)))
            unresolved.emplace_back(std::string(r.entry.name()), r.site.value);
        // The line the scan reports holds the value.
        const std::string_view line = d.file(0).bytes().substr(r.line_start, r.line_end - r.line_start);
        // The reported line must contain the value's digits, so the line range points at the right
        // card.
        CHECK(line.find(std::to_string(r.site.value)) != std::string_view::npos);
    });
    // PART 2, ICFD_PART 2 x 2 (section, material), ICFD_PART_VOL 2 + 2,
    // ICFD_BOUNDARY 1, MESH_SURFACE 2, MESH_VOLUME 3; the flow sections and
    // materials are not defined at all, so naming them is no fault.
    CHECK_EQ(seen, std::size_t{16});
    // The only failure is id 4, named in the second line of MESH_SURFACE_ELEMENT. The parts
    // defined are 1, 2, 3 and 10.
    CHECK_EQ(unresolved.size(), std::size_t{1});
    if (unresolved.size() == 1) {
        CHECK_EQ(unresolved[0].first, std::string("MESH_SURFACE_ELEMENT"));
        CHECK_EQ(unresolved[0].second, std::int64_t{4});
    }
}

}  // namespace

namespace {

// Random keyword files, read by every reader of the deck model: nothing
// fails, and what is found points into the file.
TEST(random_decks_through_every_reader) {
    // Fixed seed, so the random decks repeat between runs.
    std::mt19937_64 rng(17);
    // Defining, referencing and element keywords, a long-form line, an unknown name and an empty
    // one.
    static const char* const keywords[] = {
        "PART", "PART_INERTIA", "MAT_ELASTIC_TITLE", "MAT_PIECEWISE_LINEAR_PLASTICITY", "SECTION_SHELL",
        "SECTION_SOLID", "DEFINE_CURVE", "DEFINE_CURVE_TITLE", "SET_NODE_LIST", "SET_PART", "HOURGLASS",
        "NODE", "ELEMENT_SHELL", "ELEMENT_SOLID", "CONTACT_AUTOMATIC_SURFACE_TO_SURFACE_ID", "LOAD_NODE_POINT",
        "ICFD_PART", "MESH_SURFACE_ELEMENT", "KEYWORD LONG=Y", "NODE +", "UNKNOWN_THING", "",
    };
    // Field names in mixed case, plus some that no keyword has.
    static const char* const names[] = {"pid", "MID", "secid", "T1", "LCID", "A1", "NID1", "SURFA", "heading", "x", "zz"};
    std::size_t definitions = 0, references = 0, located = 0;
    for (int round = 0; round < static_cast<int>(morvik::check::rounds(300)); ++round) {
        std::string bytes;
        // Zero to five blocks per file.
        for (std::size_t b = pick(rng, 6); b-- > 0;) {
            bytes += "*" + std::string(keywords[pick(rng, sizeof keywords / sizeof *keywords)]) + "\n";
            bytes += random_body(rng, pick(rng, 8));
            // One block in five is followed by up to 39 bytes of any value, so the readers meet
            // arbitrary bytes.
            if (pick(rng, 5) == 0)
                for (std::size_t k = pick(rng, 40); k-- > 0;) bytes += static_cast<char>(pick(rng, 256));
        }
        // The deck is built directly from one in-memory node, so no files are opened.
        std::vector<morvik::WalkNode> nodes(1);
        nodes[0].path = "random.k";
        nodes[0].text = std::make_shared<KeywordText>(text_of(bytes));
        // Half the decks carry nonzero offsets, so the offset paths are exercised too.
        if (pick(rng, 2)) nodes[0].offsets.idpoff = 1000, nodes[0].offsets.idmoff = -3;
        const morvik::DeckModel deck(std::move(nodes));
        const KeywordText& text = deck.file(0);
        const morvik::DefinitionIndex& index = deck.definitions();
        const morvik::DefinedIdSets& ids = deck.defined_ids();
        for (int k = 0; k < morvik::kEntityKindCount; ++k) {
            // Every definition the index holds, of every kind, is checked against the file and
            // used as a starting point.
            for (const auto& [id, place] : index.by_kind[static_cast<std::size_t>(k)]) {
                CHECK(place.block < text.blocks.size());
                ++definitions;
                const auto kind = static_cast<EntityKind>(k);
                const morvik::EntityRef e{kind, id, place.file, place.block, place.record};
                for (const char* name : names) {
                    // Each name is looked up in the definition's own record. A hit must point
                    // inside the file.
                    if (std::optional<morvik::FieldLocation> at = morvik::find_field(deck, 0, static_cast<std::size_t>(place.block), name, place.record)) {
                        ++located;
                        CHECK(at->line_start <= at->line_end && at->line_end <= text.bytes().size());
                        CHECK(!at->has_text || (at->line_start <= at->text_start && at->text_end <= at->line_end));
                        // The slot must index the widths, unless there are no widths.
                        CHECK(at->slot < at->widths.size() || at->widths.empty());
                        (void)morvik::keyword_field_value(deck, *at);
                    }
                    (void)morvik::follow_reference(deck, e, name);
                }
                (void)morvik::follow_first(deck, e, EntityKind::Material);
                (void)morvik::follow_first(deck, e, EntityKind::Section);
            }
        }
        morvik::ReferenceScan scan;
        scan.elements = true;
        morvik::for_each_file_reference(deck, 0, scan, [&](const morvik::FileReference& r) {
            CHECK(r.block < text.blocks.size());
            ++references;
            CHECK(r.line_start <= r.line_end && r.line_end <= text.bytes().size());
            // A reported reference never carries the value 0.
            CHECK(r.site.value != 0);
            (void)morvik::reference_resolves(ids, r.site.target, r.site.value, deck.offsets_of(0));
            // A reference is never reported on a line before its block's keyword line.
            CHECK(deck.line_at(0, r.line_start) >= deck.block_line(0, r.block));
        });
    }
    // The random decks do reach the readers.
    const std::uint64_t enough = morvik::check::rounds(300) / 2;
    CHECK(definitions > enough);
    CHECK(references > enough);
    CHECK(located > enough);
}

}  // namespace

#include "model/names.hpp"

namespace {

// The allocation-free test agrees with building the canonical name.
TEST(canonical_name_test_agrees_with_the_name) {
    // Fixed seed, so the random names repeat between runs.
    std::mt19937_64 rng(29);
    // Suffixes in several cases, a bare underscore, a plus, a high byte and the empty piece.
    static const char* const pieces[] = {"_TITLE", "_ID", "_title", "SET", "_", "+", "a", "\xff", "PART", "_Id", ""};
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i) {
        std::string n;
        // Zero to four pieces joined, so empty names and names made only of suffixes occur.
        for (std::size_t k = pick(rng, 5); k-- > 0;) n += pieces[pick(rng, sizeof pieces / sizeof *pieces)];
        names.push_back(n);
    }
    for (const std::string& a : names) {
        for (std::size_t j = 0; j < 40; ++j) {
            // b is another random name. Comparing with its canonical form also covers names whose
            // canonical forms are equal.
            const std::string& b = names[pick(rng, names.size())];
            const std::string canonical = morvik::canonical_name(b);
            // canonical_name_is(a, c) must say yes exactly when building a's canonical name gives
            // c. The pair of names is shown on failure.
            CHECK_EQ_FOR(morvik::canonical_name_is(a, canonical), morvik::canonical_name(a) == canonical, a + " / " + b);
        }
        // A name always matches its own canonical form.
        CHECK(morvik::canonical_name_is(a, morvik::canonical_name(a)));
    }
    // Lowercase is uppercased and a trailing _TITLE is dropped.
    CHECK_EQ(morvik::canonical_name("section_shell_title"), std::string("SECTION_SHELL"));
    // A trailing _TITLE and the _ID before it are both dropped.
    CHECK_EQ(morvik::canonical_name("PART_ID_TITLE"), std::string("PART"));
    // Only the trailing _ID is dropped here. The _TITLE before it is kept.
    CHECK_EQ(morvik::canonical_name("MAT_ELASTIC_TITLE_ID"), std::string("MAT_ELASTIC_TITLE"));
    CHECK_EQ(morvik::canonical_name("NODE+"), std::string("NODE"));
    // A name that is only _ID becomes empty.
    CHECK_EQ(morvik::canonical_name("_ID"), std::string(""));
}

}  // namespace

#include "model/fields.hpp"

namespace {

// Right-aligns each field in a ten-column slot. "45.0" becomes six spaces then "45.0". A field of
// ten or more characters gets no padding.
std::string columns(std::initializer_list<std::string> fields) {
    std::string out;
    for (const std::string& f : fields) out += std::string(f.size() < 10 ? 10 - f.size() : 0, ' ') + f;
    return out;
}

// A field whose card is placed by a value written &name is found where the
// resolved value places it, and its location points at the bytes of the
// file as written (the place a field edit writes to).
TEST(fields_located_where_resolved_values_place_their_cards) {
    // One full line of eight angles.
    const std::string angles = columns({"45.0", "45.0", "45.0", "45.0", "45.0", "45.0", "45.0", "45.0"});
    const std::string card1 = columns({"1.5", "1.5", "1.5", "1.5"});
    // Card 2's values, with NXDOF second at 3 and IHGF third at 1.
    const std::string card2 = columns({"0", "3", "1", "1", "0", "0"});
    struct Case {
        const char* what;
        std::string params;  // the *PARAMETER line
        std::string card0;
        std::vector<std::string> between;  // lines between card 1 and card 2
        const char* field;
        std::uint64_t line;  // 1-based
        std::string bytes;   // the field as written
        std::int64_t value;
    };
    // The parameter line that gives ic its value; ICOMP written &ic reads 1 below.
    const std::string ic = "I ic               1";
    const Case cases[] = {
        {"angles before card 2", ic, columns({"1", "101", "0.833", "2", "1", "0", "&ic"}), {angles}, "NXDOF", 8,
         "         3", 3},
        {"the reference itself", ic, columns({"1", "101", "0.833", "2", "1", "0", "&ic"}), {angles}, "ICOMP", 5,
         "       &ic", 1},
        {"negated", "I neg             -1", columns({"1", "101", "0.833", "2", "1", "0", "-&neg"}), {angles}, "ICOMP",
         5, "     -&neg", 1},
        {"free format, token after the reference", "I elf            101", "1,&elf,0.833,2,1,0,0", {}, "NIP", 5, "2",
         2},
        {"free format, card 2", "I elf            101", "1,&elf,0.833,2,1,0,0", {}, "NXDOF", 7, "         3", 3},
        {"a line after a rewritten one", "I elf            101", columns({"1", "&elf", "0.833", "2"}), {}, "T2", 6,
         "       1.5", 0},
        {"fixed, field after the reference", "I elf            101", columns({"1", "&elf", "0.833", "2"}), {}, "NIP",
         5, "         2", 2},
        {"count of angle lines", "I n               10", columns({"1", "101", "0.833", "&n", "1", "0", "1"}),
         {angles, angles}, "IHGF", 9, "         1", 1},
    };
    for (const Case& c : cases) {
        std::string bytes = "*KEYWORD\n*PARAMETER\n" + c.params + "\n*SECTION_SHELL\n" + c.card0 + "\n" + card1 + "\n";
        for (const std::string& l : c.between) bytes += l + "\n";
        bytes += card2 + "\n*END\n";
        std::vector<morvik::WalkNode> nodes(1);
        nodes[0].path = "placed.k";
        nodes[0].text = std::make_shared<KeywordText>(text_of(bytes));
        const morvik::DeckModel deck(std::move(nodes));
        // Block 2 is SECTION_SHELL, after KEYWORD and PARAMETER.
        const std::optional<morvik::FieldLocation> at = morvik::find_field(deck, 0, 2, c.field);
        CHECK(at.has_value());
        if (!at) continue;
        // The field's line start and line end must both fall on the expected line.
        CHECK_EQ_FOR(deck.line_at(0, at->line_start), c.line, c.what);
        CHECK(at->has_text);
        // The location points at the bytes as written, "       &ic" for the reference itself
        // rather than its resolved value.
        CHECK_EQ_FOR(bytes.substr(at->text_start, at->text_end - at->text_start), c.bytes, c.what);
        CHECK(at->line_start <= at->text_start && at->text_end <= at->line_end);
        CHECK_EQ_FOR(deck.line_at(0, at->line_end), c.line, c.what);
        // The value is read with parameters resolved, so ICOMP written &ic reads 1.
        const morvik::FieldValue v = morvik::keyword_field_value(deck, *at);
        // A value of 0 in a case marks a real-valued field, here T2, which must read 1.5.
        if (c.value != 0) {
            CHECK_EQ_FOR(std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : -1, c.value, c.what);
        } else {
            CHECK_EQ_FOR(std::holds_alternative<double>(v) ? std::get<double>(v) : -1.0, 1.5, c.what);
        }
    }
}

}  // namespace

namespace {

// A definition walk places the cards as the deck's parameters do: ICOMP
// written &ic (1) brings a line of angles after the first section's
// thicknesses, so the second section is the next record, not the angles.
// Read as written the angles would define a section 45.
TEST(definitions_placed_where_resolved_values_place_their_cards) {
    // ICOMP is &ic, which is 1, so an angle line follows the first section's thicknesses. Then
    // come section 2's card and its thicknesses of 2.5.
    const std::string bytes = "*KEYWORD\n*PARAMETER\nI ic               1\n*SECTION_SHELL\n" +
                              columns({"1", "2", "0.833", "2", "1", "0", "&ic"}) + "\n" +
                              columns({"1.5", "1.5", "1.5", "1.5"}) + "\n" + columns({"45.0", "45.0"}) + "\n" +
                              columns({"2", "2"}) + "\n" + columns({"2.5", "2.5", "2.5", "2.5"}) + "\n*END\n";
    // The file parsed alone, with no deck around it.
    const KeywordText text = text_of(bytes);
    // The file alone cannot place the cards: it says the deck must.
    CHECK(morvik::local_definitions(text, morvik::DefinitionScope::Library).references);

    std::vector<morvik::WalkNode> nodes(1);
    nodes[0].path = "placed.k";
    nodes[0].text = std::make_shared<KeywordText>(text);
    // The same text inside a deck, where the parameter can be resolved.
    const morvik::DeckModel deck(std::move(nodes));
    const auto& sections = deck.definitions().by_kind[static_cast<std::size_t>(EntityKind::Section)];
    // Exactly two sections are defined, and the angle line is not read as a third.
    CHECK_EQ(sections.size(), std::size_t{2});
    CHECK(deck.definitions().find(EntityKind::Section, 45) == nullptr);
    const std::pair<std::int64_t, double> want[] = {{1, 1.5}, {2, 2.5}};
    for (std::uint64_t record = 0; record < 2; ++record) {
        // Each section must be found at its own record: id 1 at record 0 and id 2 at record 1,
        // both in block 2.
        const morvik::DefinitionPlace* place = deck.definitions().find(EntityKind::Section, want[record].first);
        CHECK(place != nullptr);
        if (!place) continue;
        CHECK_EQ(place->block, std::uint64_t{2});
        CHECK_EQ(place->record, record);
        // The field read at the definition's place is the section's own.
        const std::optional<morvik::FieldLocation> at =
            morvik::find_field(deck, place->file, place->block, "T1", place->record);
        CHECK(at.has_value());
        if (!at) continue;
        const morvik::FieldValue v = morvik::keyword_field_value(deck, *at);
        // T1 must be 1.5 for section 1 and 2.5 for section 2.
        CHECK_EQ(std::holds_alternative<double>(v) ? std::get<double>(v) : -1.0, want[record].second);
    }
}

}  // namespace
