// The LSDA layer against plain references: field loads against the
// byte-by-byte reference, the index builder (scanned runs and the hash
// table) against a map-based model of the directory rules on seeded record
// sequences, and the symbol-table walk on cut and flipped in-memory files,
// where the sanitizers see every byte read past a buffer.
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "platform/glob.hpp"
#include "platform/paths.hpp"
#include "platform/utf8.hpp"
#include "results/lsda/container.hpp"
#include "results/lsda/fields.hpp"
#include "results/lsda/values.hpp"

namespace {

using namespace morvik;
using namespace morvik::lsda;

TEST(load_uint_agrees_with_the_byte_reference) {
    std::mt19937_64 rng(7);
    unsigned char bytes[8];
    for (std::uint64_t round = 0; round < check::rounds(200000); ++round) {
        for (auto& b : bytes) b = static_cast<unsigned char>(rng());
        for (unsigned width : {1u, 2u, 4u, 8u, 3u})
            for (bool big : {false, true})
                CHECK_EQ(load_uint(bytes, width, big), load_uint_reference(bytes, width, big));
    }
    const unsigned char one[] = {1, 2, 3, 4, 5, 6, 7, 8};
    CHECK_EQ(load_uint(one, 4, false), 0x04030201u);
    CHECK_EQ(load_uint(one, 4, true), 0x01020304u);
    CHECK_EQ(load_element<float>(reinterpret_cast<const unsigned char*>("\x3f\x80\x00\x00"), true), 1.0f);
}

// ---------------------------------------------------------------- index builder

// The directory rules written out plainly over std::map.
struct Model {
    struct Node {
        bool is_dir = true;
        std::size_t parent = 0;
        std::uint64_t count = 0;  // identifies a dataset's definition
        std::map<std::string, std::size_t> children;
    };
    std::vector<Node> nodes{Node{}};
    std::size_t current = 0;

    void cd(std::string path) {
        if (path.empty()) return;
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        if (path[0] == '/') {
            current = 0;
            path.erase(0, 1);
        }
        std::size_t i = 0;
        while (i <= path.size()) {
            std::size_t slash = path.find('/', i);
            if (slash == std::string::npos) slash = path.size();
            std::string piece = path.substr(i, slash - i);
            i = slash + 1;
            if (piece.empty()) continue;
            if (piece == "..") {
                current = nodes[current].parent;
                continue;
            }
            auto it = nodes[current].children.find(piece);
            if (it == nodes[current].children.end()) {
                nodes.push_back(Node{true, current, 0, {}});
                nodes[current].children[piece] = nodes.size() - 1;
                current = nodes.size() - 1;
            } else if (nodes[it->second].is_dir) {
                current = it->second;
            } else {
                return;
            }
        }
    }

    void add(const std::string& name, std::uint64_t count) {
        auto it = nodes[current].children.find(name);
        if (it != nodes[current].children.end() && !nodes[it->second].is_dir) {
            nodes[it->second].count = count;
            return;
        }
        nodes.push_back(Node{false, current, count, {}});
        nodes[current].children[name] = nodes.size() - 1;
    }
};

// Both trees, listed depth first as "path:count" lines.
void list_model(const Model& m, std::size_t node, const std::string& path, std::vector<std::string>& out) {
    for (const auto& [name, child] : m.nodes[node].children) {
        const auto& c = m.nodes[child];
        out.push_back(path + "/" + name + (c.is_dir ? "/" : ":" + std::to_string(c.count)));
        if (c.is_dir) list_model(m, child, path + "/" + name, out);
    }
}

void list_index(const LsdaIndex& index, std::uint32_t dir, const std::string& path, std::vector<std::string>& out) {
    for (const auto& child : index.children(dir)) {
        const std::string name(child.name);
        out.push_back(path + "/" + name +
                      (child.node.is_dir ? "/" : ":" + std::to_string(index.dataset(child.node.index).count)));
        if (child.node.is_dir) list_index(index, child.node.index, path + "/" + name, out);
    }
}

TEST(index_builder_follows_the_directory_rules) {
    std::mt19937_64 rng(11);
    const std::vector<std::string> names = {"a", "b", "c", "metadata", "time", "x", "..", ".", "d1", "d2", "d3"};
    for (std::uint64_t round = 0; round < check::rounds(3000); ++round) {
        Model model;
        IndexBuilder builder;
        std::deque<std::string> arena;  // the index keeps views of its names
        const int ops = static_cast<int>(rng() % 300);
        std::string trace;
        for (int op = 0; op < ops; ++op) {
            if (rng() % 4 == 0) {
                std::string path = rng() % 2 ? "/" : "";
                for (int pieces = static_cast<int>(rng() % 3) + 1; pieces > 0; --pieces)
                    path += names[rng() % names.size()] + (pieces > 1 || rng() % 4 == 0 ? "/" : "");
                arena.push_back(path);
                model.cd(path);
                builder.change_directory(arena.back());
                trace += " cd " + path;
            } else {
                // Many distinct names now and then, so that runs outgrow their scan.
                std::string name = rng() % 3 ? names[rng() % 6] : "v" + std::to_string(rng() % 40);
                arena.push_back(name);
                const std::uint64_t count = rng() % 1000;
                model.add(name, count);
                DatasetEntry entry;
                entry.count = count;
                builder.add_dataset(arena.back(), entry);
                trace += " add " + name;
            }
        }
        LsdaIndex index = std::move(builder).freeze();
        std::vector<std::string> want, got;
        list_model(model, 0, "", want);
        list_index(index, LsdaIndex::kRoot, "", got);
        CHECK_EQ_FOR(got.size(), want.size(), trace);
        CHECK_EQ_FOR(got == want, true, trace);
        if (got != want) break;
    }
}

// ---------------------------------------------------------------- symbol-table walk

struct Writer {
    std::vector<char> bytes;
    void u8(unsigned v) { bytes.push_back(static_cast<char>(v)); }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) u8(static_cast<unsigned>((v >> (8 * i)) & 0xFF));
    }
    void text(std::string_view s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
};

// A binout of `states` state directories of three variables, in the
// solver's layout: one symbol table per state, chained.
std::vector<char> solver_like(int states) {
    Writer w;
    for (unsigned b : {8u, 8u, 8u, 1u, 1u, 1u, 0u, 0u}) w.u8(b);
    w.u64(17);
    w.u8(7);
    const std::size_t first_pointer = w.bytes.size();
    w.u64(0);
    std::size_t previous_end = first_pointer;
    for (int s = 0; s < states; ++s) {
        const std::string dir = "/nodout/d00000" + std::to_string(s + 1);
        std::vector<std::pair<std::string, std::size_t>> data;
        for (const char* name : {"time", "x", "y"}) {
            data.emplace_back(name, w.bytes.size());
            w.u64(9 + 2 + std::string_view(name).size() + 2 * 4);
            w.u8(3);
            w.u8(9);
            w.u8(static_cast<unsigned>(std::string_view(name).size()));
            w.text(name);
            for (float v : {1.5f * static_cast<float>(s), 2.0f}) {
                char raw[4];
                std::memcpy(raw, &v, 4);
                w.text(std::string_view(raw, 4));
            }
        }
        const std::size_t table = w.bytes.size();
        // Chain the previous table (or the pointer record) to this one.
        for (int i = 0; i < 8; ++i) w.bytes[previous_end + static_cast<std::size_t>(i)] = static_cast<char>((table >> (8 * i)) & 0xFF);
        w.u64(0);
        w.u8(5);
        w.u64(9 + dir.size());
        w.u8(2);
        w.text(dir);
        for (const auto& [name, at] : data) {
            w.u64(9 + name.size() + 17);
            w.u8(4);
            w.text(name);
            w.u8(9);
            w.u64(at);
            w.u64(2);
        }
        w.u64(17);
        w.u8(6);
        previous_end = w.bytes.size();
        w.u64(0);
        const std::uint64_t length = w.bytes.size() - table;
        for (int i = 0; i < 8; ++i) w.bytes[table + static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return w.bytes;
}

// Opens the bytes as one in-memory file and reads every dataset; the result
// only counts what worked, the point is that nothing reads out of bounds.
int exercise(const std::vector<char>& bytes) {
    Container binout;
    auto file = lsda_file_from("memory", SourceBytes::owned(bytes));
    if (!file) return -1;
    binout.files.push_back(std::move(file.value()));
    IndexBuilder builder;
    if (!read_symbol_tables(binout.files[0], 0, builder)) return -1;
    binout.index = std::move(builder).freeze();
    int read = 0;
    std::vector<std::uint32_t> pending{LsdaIndex::kRoot};
    while (!pending.empty()) {
        const std::uint32_t dir = pending.back();
        pending.pop_back();
        for (const auto& child : binout.index.children(dir)) {
            if (child.node.is_dir) {
                pending.push_back(child.node.index);
                continue;
            }
            auto span = locate(binout, binout.index.dataset(child.node.index));
            if (!span) continue;
            TypedValues values = decode(span.value());
            std::vector<double> f64 = to_f64(span.value());
            read += static_cast<int>(values.size() == f64.size() || span->type_code == kRawBytesCode);
        }
    }
    return read;
}

TEST(symbol_tables_of_a_solver_layout) {
    const std::vector<char> bytes = solver_like(5);
    CHECK_EQ(exercise(bytes), 15);
}

TEST(cut_and_flipped_tables_stay_in_bounds) {
    const std::vector<char> good = solver_like(4);
    for (std::size_t cut = 0; cut < good.size(); ++cut)
        exercise(std::vector<char>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
    std::mt19937_64 rng(5);
    for (std::uint64_t round = 0; round < check::rounds(20000); ++round) {
        std::vector<char> bad = good;
        for (int flips = static_cast<int>(rng() % 3) + 1; flips > 0; --flips)
            bad[rng() % bad.size()] ^= static_cast<char>(rng() % 255 + 1);
        exercise(bad);
    }
}

// ---------------------------------------------------------------- glob and paths

TEST(glob_names) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"binout*", "binout%001", true}, {"binout*", "binou", false}, {"b?nout", "bünout", true},
        {"b?nout", "bnout", false},      {"*", ".hidden", false},     {".*", ".hidden", true},
        {"[a-c]x", "bx", true},          {"[!a-c]x", "bx", false},    {"[]]", "]", true},
        {"[!]]", "a", true},             {"*a*b", "xxaxxb", true},    {"*a*b", "xxaxxbc", false},
        {"d[0-9][0-9]", "d42", true},    {"a*", "a", true},           {"[ü]", "ü", true},
    };
    for (const Case& c : cases)
        CHECK_EQ_FOR(glob::match_name(c.pattern, c.name), c.match, std::string(c.pattern) + " ~ " + c.name);
}

TEST(glob_syntax_errors) {
    auto message = [](std::string_view pattern) {
        auto r = glob::expand(pattern);
        return r ? std::string("ok") : r.error().message;
    };
    CHECK_EQ(message("run/bin[out"), std::string("Pattern syntax error near position 7: unclosed character set"));
    CHECK_EQ(message("run/a**"), std::string("Pattern syntax error near position 5: `**` must be a whole path component"));
    CHECK_EQ(message("[z-a]/x"), std::string("Pattern syntax error near position 1: character range out of order"));
    CHECK_EQ(message("no/such/folder/*"), std::string("ok"));
}

TEST(path_order_is_by_components) {
    CHECK(paths::less("a/b", "a-c"));
    CHECK(!paths::less("a-c", "a/b"));
    CHECK(paths::less("/z", "a"));
    CHECK(paths::less("run/binout", "run/binout%001"));
    CHECK(!paths::less("a//b", "a/b") && !paths::less("a/b", "a//b"));
}

TEST(lossy_utf8) {
    CHECK_EQ(utf8_lossy("M\xc3\xbcller"), std::string("M\xc3\xbcller"));
    CHECK_EQ(utf8_lossy("a\xffz"), std::string("a\xef\xbf\xbdz"));
    CHECK_EQ(utf8_lossy("\xe2\x82"), std::string("\xef\xbf\xbd"));        // one cut sequence, one replacement
    CHECK_EQ(utf8_lossy("\xed\xa0\x80"), std::string("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"));  // a surrogate
    CHECK_EQ(utf8_lossy("\xf0\x9f\x98\x80!"), std::string("\xf0\x9f\x98\x80!"));
}

}  // namespace
