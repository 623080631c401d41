// The binout editor and reader together, in memory: a tree built by the
// editor, serialized as one LSDA file, read back through the index and the
// history reader, so that what the editor writes is what every reader of
// the format sees. Then the editor's own rules: a failed set changes
// nothing, listing is byte-wise sorted, removal and names too long to write.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check.hpp"
#include "platform/bytes.hpp"
#include "results/binout/reader.hpp"
#include "results/edit/tree.hpp"
#include "results/lsda/container.hpp"

namespace {

using namespace morvik;
using edit::Dataset;
using edit::DatasetType;

// A copy of a value that lives in a temporary (a Result's value or error):
// CHECK_EQ binds its arguments by reference, past the temporary's end.
template <class T>
T copy(const T& v) {
    return v;
}

// The dataset's bytes are the values' object representation, values.size() * sizeof(T) long; three
// int32 values give 12 bytes. The memcpy is skipped for an empty vector, whose data() may be null.
template <class T>
Dataset dataset(DatasetType type, const std::vector<T>& values) {
    Dataset d;
    d.type = type;
    d.bytes.resize(values.size() * sizeof(T));
    if (!values.empty()) std::memcpy(d.bytes.data(), values.data(), d.bytes.size());
    return d;
}

Dataset text(const std::string& s) { return Dataset{DatasetType::Str, s}; }

// nodout with three nodes over two states, x_displacement 10 * state + node.
edit::EditorTree nodout() {
    edit::EditorTree tree;
    CHECK(tree.set({"nodout", "metadata", "ids"}, dataset<std::int32_t>(DatasetType::I32, {7, 8, 9})).ok());
    CHECK(tree.set({"nodout", "metadata", "title"}, text("three nodes")).ok());
    // Each state gets folder "d00000" + state, so d000001 and d000002, a time of 0.5 * state (0.5,
    // 1.0) and node values 10 * state + node (10, 11, 12 then 20, 21, 22).
    for (int state = 1; state <= 2; ++state) {
        const std::string dir = "d00000" + std::to_string(state);
        CHECK(tree.set({"nodout", dir, "time"}, dataset<float>(DatasetType::F32, {0.5f * static_cast<float>(state)})).ok());
        std::vector<double> x;
        for (int node = 0; node < 3; ++node) x.push_back(10.0 * state + node);
        CHECK(tree.set({"nodout", dir, "x_displacement"}, dataset<double>(DatasetType::F64, x)).ok());
    }
    return tree;
}

// Serializes the tree, copies the bytes into an owned buffer, wraps them as one LSDA file, builds
// the index from that file's symbol tables and freezes it into the container before the reader
// takes it; any failing step returns its error.
Result<binout::Reader> read_back(const edit::EditorTree& tree) {
    auto bytes = edit::serialize_lsda(tree);
    if (!bytes) return std::move(bytes).error();
    std::vector<char> owned(bytes.value().begin(), bytes.value().end());
    auto file = lsda::lsda_file_from("memory.binout", SourceBytes::owned(std::move(owned)));
    if (!file) return std::move(file).error();
    lsda::Container container;
    container.files.push_back(std::move(file.value()));
    lsda::IndexBuilder builder;
    if (auto r = lsda::read_symbol_tables(container.files[0], 0, builder); !r) return std::move(r).error();
    container.index = std::move(builder).freeze();
    return binout::Reader(std::move(container));
}

TEST(histories_read_back_what_the_editor_wrote) {
    auto reader = read_back(nodout());
    CHECK(reader.ok());
    if (!reader.ok()) return;
    const binout::Reader& r = reader.value();
    // An empty path lists the top level, which holds only nodout.
    CHECK_EQ(copy(r.channels({}).value()), std::vector<std::string>{"nodout"});
    // The listing is sorted byte-wise, so both state folders come before metadata.
    CHECK_EQ(copy(r.channels({"nodout"}).value()), (std::vector<std::string>{"d000001", "d000002", "metadata"}));
    CHECK_EQ(copy(r.title("nodout").value()), std::string("three nodes"));
    CHECK_EQ(copy(r.ids("nodout").value()), (std::vector<std::int64_t>{7, 8, 9}));

    // An empty selector takes every node: one row per state and one column per node, row by row,
    // so state 2's values follow state 1's; the times come from each state's float time.
    auto all = r.read_states("nodout", "x_displacement", binout::Selector{});
    CHECK(all.ok());
    if (all.ok()) {
        CHECK_EQ(all.value().rows, std::uint64_t{2});
        CHECK_EQ(all.value().cols, std::uint64_t{3});
        CHECK_EQ(all.value().time, (std::vector<double>{0.5, 1.0}));
        CHECK_EQ(all.value().values, (std::vector<double>{10, 11, 12, 20, 21, 22}));
    }
    // Node id 8 is the second of the ids 7, 8, 9, so its column gives 11 in state 1 and 21 in
    // state 2.
    auto one = binout::make_selector(8, std::nullopt, std::nullopt, std::nullopt);
    CHECK(one.ok());
    auto node8 = r.read_states("nodout", "x_displacement", one.value());
    CHECK(node8.ok());
    if (node8.ok()) CHECK_EQ(node8.value().values, (std::vector<double>{11, 21}));
    // An id that no node has makes the read fail, not return an empty history.
    auto missing = binout::make_selector(99, std::nullopt, std::nullopt, std::nullopt);
    CHECK(!r.read_states("nodout", "x_displacement", missing.value()).ok());
    CHECK(!r.read_states("nodout", "no_such_variable", binout::Selector{}).ok());
    // Naming node 8 both alone and in a list is refused when the selector is made.
    CHECK(!binout::make_selector(8, std::vector<std::int64_t>{8}, std::nullopt, std::nullopt).ok());
}

// Each integer type is written at its extremes, the float with a negative zero, and one dataset
// with no values at all.
TEST(every_element_type_survives_the_round_trip) {
    edit::EditorTree tree;
    CHECK(tree.set({"t", "i8"}, dataset<std::int8_t>(DatasetType::I8, {-128, 0, 127})).ok());
    CHECK(tree.set({"t", "u16"}, dataset<std::uint16_t>(DatasetType::U16, {0, 65535})).ok());
    CHECK(tree.set({"t", "i64"}, dataset<std::int64_t>(DatasetType::I64, {INT64_MIN, INT64_MAX})).ok());
    CHECK(tree.set({"t", "u64"}, dataset<std::uint64_t>(DatasetType::U64, {UINT64_MAX})).ok());
    CHECK(tree.set({"t", "f32"}, dataset<float>(DatasetType::F32, {1.5f, -0.0f})).ok());
    CHECK(tree.set({"t", "empty"}, dataset<double>(DatasetType::F64, {})).ok());
    auto reader = read_back(tree);
    CHECK(reader.ok());
    if (!reader.ok()) return;
    for (const char* name : {"i8", "u16", "i64", "u64", "f32", "empty"}) {
        auto values = reader.value().read_dataset({"t", name});
        CHECK(values.ok());
        const Dataset* written = tree.get({"t", name});
        // A listing has no values to compare, so it is skipped.
        if (!values.ok() || written == nullptr || values.value().is_listing) continue;
        const lsda::TypedValues& v = values.value().values;
        CHECK_EQ(static_cast<unsigned>(v.type_code), static_cast<unsigned>(edit::type_code(written->type)));
        std::visit(
            [&](const auto& vec) {
                CHECK_EQ(vec.size() * sizeof(vec[0]), written->bytes.size());
                CHECK(vec.empty() || std::memcmp(vec.data(), written->bytes.data(), written->bytes.size()) == 0);
            },
            v.values);
    }
}

TEST(a_failed_set_leaves_the_tree_as_it_was) {
    edit::EditorTree tree = nodout();
    // The serialization before the failed sets is kept so that the tree can be compared byte for
    // byte afterwards.
    const auto before = edit::serialize_lsda(tree);
    // Three refused sets follow: a path that goes below a dataset, an empty path and a name of 256
    // bytes.
    CHECK(!tree.set({"nodout", "metadata", "ids", "below_a_dataset"}, text("x")).ok());
    CHECK(!tree.set({}, text("x")).ok());
    CHECK(!tree.set({"nodout", std::string(256, 'n')}, text("x")).ok());
    CHECK_EQ(copy(edit::serialize_lsda(tree).value()), before.value());

    CHECK_EQ(copy(tree.list({"nodout"}).value()), (std::vector<std::string>{"d000001", "d000002", "metadata"}));
    // Listing a dataset gives no value, unlike listing a folder.
    CHECK(!tree.list({"nodout", "metadata", "ids"}).has_value());
    // Removal reports whether anything was there: true the first time, false once the folder and
    // its time dataset are gone.
    CHECK(tree.remove({"nodout", "d000002"}));
    CHECK(!tree.remove({"nodout", "d000002"}));
    CHECK(tree.get({"nodout", "d000002", "time"}) == nullptr);
    CHECK_EQ(copy(tree.list({"nodout"}).value()), (std::vector<std::string>{"d000001", "metadata"}));
}

}  // namespace
