// The include walk over files on disk with a scanner that makes up their
// statements: placements multiplied by transforms stop at the limit before
// their nodes are made, every file is read once however often it is placed,
// and search folder lists are shared, in order, and freed without recursion.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "check.hpp"
#include "include/include.hpp"

namespace {

// f0.k ... f{levels-1}.k, each including the next `fan` times with offsets
// that never coincide, so every placement is distinct.
struct FanOut {
    std::string folder;
    int levels;
    int fan;
    std::atomic<int> reads{0};

    FanOut(int levels_, int fan_) : levels(levels_), fan(fan_) {
        char name[] = "/tmp/morvik-walk-XXXXXX";
        folder = ::mkdtemp(name);
        for (int k = 0; k < levels; ++k) std::fclose(std::fopen(file(k).c_str(), "w"));
    }
    ~FanOut() {
        for (int k = 0; k < levels; ++k) ::unlink(file(k).c_str());
        ::rmdir(folder.c_str());
    }
    std::string file(int k) const { return folder + "/f" + std::to_string(k) + ".k"; }

    morvik::WalkOptions options(std::size_t max_placements) {
        morvik::WalkOptions o;
        o.max_placements = max_placements;
        o.scanner = [this](const std::string& path) -> morvik::Result<morvik::ScannedFile> {
            ++reads;
            morvik::ScannedFile f;
            const int k = std::stoi(path.substr(path.rfind('f') + 1));
            std::int64_t step = 1;
            for (int i = 0; i < k; ++i) step *= fan;
            for (int j = 0; k + 1 < levels && j < fan; ++j) {
                morvik::IncludeRef ref;
                ref.kind = morvik::IncludeKind::IncludeTransform;
                ref.name = "f" + std::to_string(k + 1) + ".k";
                ref.offsets.idnoff = (j + 1) * step;
                f.refs.push_back(ref);
            }
            return f;
        };
        return o;
    }
};

std::size_t placements(int levels, int fan) {
    std::size_t total = 0, level = 1;
    for (int k = 0; k < levels; ++k, level *= static_cast<std::size_t>(fan)) total += level;
    return total;
}

}  // namespace

TEST(placements_multiplied_by_transforms_stop_at_the_limit) {
    FanOut tree(5, 3);
    const std::size_t all = placements(5, 3);  // 121
    auto walked = morvik::include_walk(tree.file(0), tree.options(all));
    CHECK(walked.ok());
    if (walked.ok()) CHECK_EQ(walked.value().size(), all);
    // Each file was read once, not once per placement.
    CHECK_EQ(tree.reads.load(), 5);
    auto refused = morvik::include_walk(tree.file(0), tree.options(all - 1));
    CHECK(!refused.ok());
    if (!refused.ok()) {
        CHECK(refused.error().kind == morvik::ErrorKind::Runtime);
        CHECK(refused.error().message == "the include tree places more than " + std::to_string(all - 1) +
                                             " files (a file counts once for every distinct set of "
                                             "*INCLUDE_TRANSFORM offsets it is included with)");
    }
}

TEST(search_folder_lists_are_shared_and_in_order) {
    using morvik::SearchDirs;
    const SearchDirs none;
    CHECK(none.list().empty());
    const SearchDirs root = none.with({"a", "b"});
    const SearchDirs same = root.with({});
    CHECK(same.identity() == root.identity());  // nothing added: the same list
    const SearchDirs child = root.with({"c"});
    CHECK(child.list() == (std::vector<std::string>{"a", "b", "c"}));
    CHECK(root.list() == (std::vector<std::string>{"a", "b"}));
    std::vector<std::string> seen;
    CHECK(child.find([&](const std::string& d) {
        seen.push_back(d);
        return d == "b";
    }));
    CHECK(seen == (std::vector<std::string>{"a", "b"}));
    // A chain of a million files that each add a folder is freed without
    // recursing once per link.
    SearchDirs chain;
    for (int i = 0; i < 1'000'000; ++i) chain = chain.with({"d"});
    CHECK(!chain.list().empty());
}
