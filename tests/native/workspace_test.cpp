// Native tests of the workspace: the pool's width scopes, the element
// reference summary against the card-structure walk, and decks opened
// through the cache validated against decks opened alone.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch/workspace_cache.hpp"
#include "check.hpp"
#include "keywords/library.hpp"
#include "model/block_names.hpp"
#include "platform/pool.hpp"
#include "schema/structure_read.hpp"
#include "validate/element_refs.hpp"
#include "validate/runner.hpp"

using namespace morvik;

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/morvik-workspace-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array rather
        // than a string literal.
        path = ::mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
    std::string write(const std::string& name, const std::string& text) const {
        const std::string p = path + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned. Writing the same name again truncates the earlier
        // contents.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

// Right-aligns v in a fixed-width column by padding with spaces on the left. For example,
// field(77) gives six spaces then "77". Numbers wider than the column are not padded, because the
// max clamps the pad to 0: field(5000000000) is ten characters.
std::string field(std::int64_t v, int width = 8) {
    std::string s = std::to_string(v);
    return std::string(static_cast<std::size_t>(std::max<int>(0, width - static_cast<int>(s.size()))), ' ') + s;
}

// The most iterations of a loop (and the loops nested in it) running at once.
std::size_t widest(std::size_t outer, std::size_t inner) {
    // now counts the busy calls running at this moment, and most keeps the highest value now has
    // reached.
    std::atomic<std::size_t> now{0}, most{0};
    auto busy = [&] {
        const std::size_t n = ++now;
        std::size_t m = most.load();
        // On failure compare_exchange_weak reloads m, so the loop ends once most already holds n
        // or more, or the store succeeds. The weak form can fail spuriously, which is why it sits
        // in a loop.
        while (n > m && !most.compare_exchange_weak(m, n)) {
        }
        // The pause keeps each iteration running long enough that iterations on other threads
        // overlap it and are counted.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        --now;
    };
    // The inner loop runs inside each outer iteration, so the peak measures the outer and nested
    // loops together.
    pool::for_each_index(outer, [&](std::size_t) {
        busy();
        pool::for_each_index(inner, [&](std::size_t) { busy(); });
    });
    return most.load();
}

}  // namespace

TEST(width_scopes_bound_the_threads_of_their_loops) {
    {
        // A width of 1 must keep every iteration, nested ones included, on the calling thread. Any
        // other thread id sets elsewhere.
        pool::WidthScope one(1);
        const auto caller = std::this_thread::get_id();
        std::atomic<bool> elsewhere{false};
        pool::for_each_index(64, [&](std::size_t) {
            pool::for_each_index(8, [&](std::size_t) {
                if (std::this_thread::get_id() != caller) elsewhere = true;
            });
        });
        CHECK(!elsewhere.load());
    }
    {
        pool::WidthScope two(2);
        // Under width 2, at most two busy calls may overlap across the outer and inner loops
        // combined.
        CHECK(widest(16, 8) <= 2);
    }
    // Outside any scope the pool may use every thread again.
    CHECK(widest(16, 8) <= pool::concurrency());
}

namespace {

// Values the card-structure walk reads in a file's covered element blocks,
// per target, distinct and ascending.
std::vector<ElementRefSummary::Group> walked(const KeywordText& text, const ElementRefSummary& summary) {
    std::vector<ElementRefSummary::Group> out;
    BlockNames names(text);
    for (std::size_t b : summary.covered) {
        const BuiltinBlock* builtin = names.builtin(b);
        for_each_reference(*names.of(b).structure, builtin->block, [&](const ReferenceSite& site) {
            // Zero values and sites with no target are left out of the groups.
            if (site.value == 0 || site.target.is_none()) return;
            // Groups are matched on target.kinds alone, so two sites with equal kinds share one
            // value list.
            auto it = std::find_if(out.begin(), out.end(), [&](const auto& g) { return g.target.kinds == site.target.kinds; });
            if (it == out.end()) {
                out.push_back({site.target, {}});
                it = out.end() - 1;
            }
            it->values.push_back(site.value);
        });
    }
    for (auto& g : out) {
        std::sort(g.values.begin(), g.values.end());
        // Sorting and then calling unique makes each group's values distinct and ascending.
        g.values.erase(std::unique(g.values.begin(), g.values.end()), g.values.end());
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.target.kinds < b.target.kinds; });
    return out;
}

// The groups are taken by value, so sorting them leaves the caller's vector untouched. Each group
// becomes one line, "kinds: v1 v2 ...".
std::string show_groups(std::vector<ElementRefSummary::Group> groups) {
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.target.kinds < b.target.kinds; });
    std::string out;
    for (const auto& g : groups) {
        out += std::to_string(g.target.kinds) + ":";
        for (std::int64_t v : g.values) out += " " + std::to_string(v);
        out += "\n";
    }
    return out;
}

// Builds a deck with 50 nodes and shells numbered 1 to shells. Each shell line holds its id, part
// 1 + e % 3, and four nodes. The fourth node is 0 on every eleventh shell; for e = 11 the line
// reads 11, 3, 12, 28, 34, 0.
std::string mesh_text(int shells) {
    std::string t = "*KEYWORD\n*NODE\n";
    for (int n = 1; n <= 50; ++n) t += field(n) + "\n";
    t += "*ELEMENT_SHELL\n";
    for (int e = 1; e <= shells; ++e) {
        t += field(e) + field(1 + e % 3) + field(1 + e % 50) + field(1 + (e * 7) % 50) + field(1 + (e * 3) % 50) +
             field(e % 11 == 0 ? 0 : 1 + (e * 5) % 50) + "\n";
        // After every fortieth shell comes a comment and a blank line inside the block, and these
        // must not break the block's reading.
        if (e % 40 == 0) t += "$ comment\n\n";
    }
    // A node id far from the others: the distinct ids are then sorted, not
    // marked in a bitmap over their span.
    if (shells % 2 == 1) t += "9001,1,1,2,3,5000000000\n";
    // Two-line solids: the second line's nodes count.
    t += "*ELEMENT_SOLID\n" + field(1) + field(4) + "\n" + field(1) + field(2) + field(3) + field(4) + field(5) +
         field(6) + field(7) + field(77) + "\n";
    // Composite shells: a material per layer on the later cards.
    t += "*ELEMENT_SHELL_COMPOSITE\n" + field(9) + field(5) + field(1) + field(2) + field(3) + field(4) + "\n" +
         field(55, 10) + field(1, 10) + field(0, 10) + field(56, 10) + field(1, 10) + field(0, 10) + "\n";
    // A value written &name reads per deck: not covered.
    t += "*ELEMENT_SHELL\n" + field(100) + "    &pid" + field(1) + field(2) + field(3) + field(4) + "\n";
    // The &pid shell block is the last block before *END. The shell 9001 line sits in the first
    // *ELEMENT_SHELL block, because it is appended before *ELEMENT_SOLID.
    t += "*END\n";
    return t;
}

}  // namespace

TEST(the_summary_holds_what_the_walk_reads) {
    TempDir dir;
    // The two counts differ only in parity, so only 501 brings the far node 5000000000.
    for (int shells : {500, 501}) {
        const std::string path = dir.write("mesh" + std::to_string(shells) + ".k", mesh_text(shells));
        Result<KeywordText> text = open_keyword_text(path);
        CHECK(text.ok());
        if (!text) return;
        const ElementRefSummary whole = summarise_element_refs(*text);
        CHECK_EQ(whole.covered.size(), std::size_t{3});  // the shells, the solids, the composites
        CHECK(!whole.covers(5));                         // the block holding &pid
        // The expected text comes from the structure walk over the same covered blocks,
        // independently of the summary's own groups.
        const std::string expected = show_groups(walked(*text, whole));
        CHECK_EQ(show_groups(whole.groups), expected);
        // 77 comes only from the solid's second line and 55 only from the composite's layer card.
        // These checks show that later cards are read.
        CHECK(expected.find(" 77") != std::string::npos);
        CHECK(expected.find(" 55") != std::string::npos);
        // In pieces, and on one thread.
        for (std::size_t piece : {std::size_t{1}, std::size_t{64}, std::size_t{4096}}) {
            CHECK_EQ(show_groups(summarise_element_refs(*text, piece).groups), expected);
            pool::SerialScope one_thread;
            CHECK_EQ(show_groups(summarise_element_refs(*text, piece).groups), expected);
        }
        // The far id appears exactly when the shell count is odd.
        CHECK_EQ(expected.find(" 5000000000") != std::string::npos, shells == 501);
    }
}

namespace {

std::string show_findings(const std::vector<Finding>& found) {
    std::string out;
    // One line per finding in the given order, so the comparisons also check that the order
    // matches.
    for (const Finding& f : found) out += f.rule + "|" + f.file + ":" + std::to_string(f.line) + "|" + f.message + "\n";
    return out;
}

}  // namespace

TEST(decks_from_the_cache_validate_as_decks_alone) {
    TempDir dir;
    dir.write("mesh.k", mesh_text(300));
    std::vector<std::string> roots;
    for (int v = 0; v < 4; ++v) {
        // Deck v sets parameter pid to 1 + v % 2. Deck 3 includes the mesh through
        // *INCLUDE_TRANSFORM with the fields 0, 0, 10, and the others use a plain *INCLUDE.
        std::string root = "*KEYWORD\n*PARAMETER\ni pid    " + field(1 + v % 2, 10) + "\n";
        root += v == 3 ? "*INCLUDE_TRANSFORM\nmesh.k\n" + field(0, 10) + field(0, 10) + field(10, 10) + "\n"
                       : std::string("*INCLUDE\nmesh.k\n");
        // Deck v has 1 + v parts. Deck 3's part ids are offset by 10, so they run 11 to 14.
        for (int p = 1; p <= 1 + v; ++p) root += "*PART\np\n" + field(p + (v == 3 ? 10 : 0), 10) + field(1, 10) + field(1, 10) + "\n";
        // Odd decks also define node 77 and material 55, the ids the mesh's solid and composite
        // refer to.
        if (v % 2) root += "*NODE\n" + field(77) + "\n*MAT_ELASTIC\n" + field(55, 10) + "\n";
        root += "*END\n";
        roots.push_back(dir.write("v" + std::to_string(v) + ".k", root));
    }
    const std::vector<Rule> rules = {Rule::references_resolve_with_connectivity(), Rule::duplicate_ids(),
                                     Rule::duplicate_mesh_ids(), Rule::unreferenced_entities()};
    auto cache = std::make_shared<WorkspaceCache>();
    std::vector<std::shared_ptr<DeckModel>> decks;
    std::vector<const DeckModel*> models;
    for (const std::string& r : roots) {
        Result<std::shared_ptr<DeckModel>> d = cache->open(r);
        CHECK(d.ok());
        if (!d) return;
        decks.push_back(*d);
        models.push_back(d->get());
    }
    const WorkspaceStats parsed = cache->stats();
    // Five parsed and three reused fit four roots plus one mesh.k that is read once and shared by
    // the other three decks.
    CHECK_EQ(parsed.files_parsed, std::uint64_t{5});
    CHECK_EQ(parsed.files_reused, std::uint64_t{3});
    // The findings come back per deck, in the same order as models.
    Result<std::vector<std::vector<Finding>>> found = validate_decks(*cache, models, rules);
    CHECK(found.ok());
    if (!found) return;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        // Each root opened alone, outside the cache, gives the reference findings.
        Result<std::shared_ptr<DeckModel>> own = open_deck(roots[i]);
        CHECK(own.ok());
        if (!own) return;
        const std::string expected = show_findings(run_rules(**own, rules));
        CHECK_EQ(show_findings((*found)[i]), expected);
        // The cached deck checked on one thread must also give the same findings.
        pool::SerialScope one_thread;
        CHECK_EQ(show_findings(run_rules(*decks[i], rules)), expected);
    }
    const WorkspaceStats after = cache->stats();
    // Five definition and reference indices were built, the same as the number of files parsed.
    CHECK_EQ(after.def_indices_built, std::uint64_t{5});
    CHECK_EQ(after.ref_indices_built, std::uint64_t{5});
}

TEST(a_changed_file_is_read_again) {
    TempDir dir;
    const std::string mesh = dir.write("mesh.k", mesh_text(20));
    const std::string root = dir.write("main.k", "*KEYWORD\n*INCLUDE\nmesh.k\n*END\n");
    auto cache = std::make_shared<WorkspaceCache>();
    Result<std::shared_ptr<DeckModel>> first = cache->open(root);
    CHECK(first.ok());
    // Rewriting mesh.k with 21 shells changes its bytes. A parse count of 3 means main.k once and
    // mesh.k in both versions.
    dir.write("mesh.k", mesh_text(21));
    Result<std::shared_ptr<DeckModel>> second = cache->open(root);
    CHECK(second.ok());
    if (!first || !second) return;
    CHECK_EQ(cache->stats().files_parsed, std::uint64_t{3});
    CHECK((*first)->file(1).bytes() != (*second)->file(1).bytes());
    // The earlier deck's bytes are not the cache's any more: it is given
    // nothing from the cache and extracts its definitions itself.
    CHECK(cache->element_refs((*first)->file(1)) == nullptr);
    CHECK(cache->element_refs((*second)->file(1)) != nullptr);
    // One shell more, and the far-away shell 9001 an odd count brings.
    CHECK_EQ((*first)->defined_ids().count(EntityKind::Element) + 2, (*second)->defined_ids().count(EntityKind::Element));
}
