// The d3plot reader's kernels on files built in memory: digit rules,
// checked sizes, member names, the layout scan over every optional section,
// the state size and block layouts, then a seeded mutation run that feeds
// damaged copies through every reader entry point (run it under the address
// sanitizer to catch a read outside the bytes).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "platform/checked_size.hpp"
#include "results/d3plot/array_reads.hpp"
#include "results/d3plot/blocks.hpp"
#include "results/d3plot/family_copy.hpp"
#include "results/d3plot/header.hpp"
#include "results/d3plot/output_flags.hpp"
#include "results/d3plot/part_titles.hpp"
#include "results/d3plot/family.hpp"
#include "results/d3plot/geometry.hpp"
#include "results/d3plot/writer.hpp"

namespace d3 = morvik::d3plot;
using morvik::CheckedSize;

namespace {

// Words of one width, appended in order.
struct Builder {
    unsigned ws;
    std::vector<char> bytes;

    void integer(std::int64_t v) {
        if (ws == 4) {
            auto w = static_cast<std::int32_t>(v);
            append(&w, 4);
        } else {
            append(&v, 8);
        }
    }
    void real(double v) {
        if (ws == 4) {
            auto w = static_cast<float>(v);
            append(&w, 4);
        } else {
            append(&v, 8);
        }
    }
    void integers(std::initializer_list<std::int64_t> values) {
        for (std::int64_t v : values) integer(v);
    }
    std::uint64_t words() const { return bytes.size() / ws; }
    void append(const void* p, std::size_t n) {
        const char* c = static_cast<const char*>(p);
        bytes.insert(bytes.end(), c, c + n);
    }
};

std::vector<std::int64_t> control(std::initializer_list<std::pair<int, std::int64_t>> words) {
    std::vector<std::int64_t> c(64, 0);
    for (auto [k, v] : words) c[static_cast<std::size_t>(k)] = v;
    return c;
}

// Every optional section of the layout scan, each with small counts:
// EXTRA words with the extended solid word, fluid-material ids, SPH flags,
// airbag headers, ten-node solids, rigid bodies, road surfaces and NEL48.
struct KitchenSink {
    Builder file;
    std::uint64_t geometry_start = 0;
    std::uint64_t geometry_end = 0;
    static constexpr std::uint64_t kStateWords = 120;
};

KitchenSink kitchen_sink(unsigned ws, int states) {
    KitchenSink k{Builder{ws, {}}};
    Builder& b = k.file;
    auto words = control({{11, 1}, {15, 9}, {16, 3}, {18, 2}, {19, 12}, {20, 1}, {21, 1}, {23, -1}, {27, 2},
                          {28, 1}, {30, 3}, {31, 2}, {33, 2}, {36, -5}, {37, 1}, {40, 1}, {42, 1}, {47, 2},
                          {51, 2}, {54, 1001}, {55, 1}, {56, 11}, {57, 2}});
    for (std::int64_t w : words) b.integer(w);
    b.integers({0, 1});                                 // EXTRA: word 65 = 1 value before each solid's
    b.integers({7, 8});                                 // IALEMAT fluid-material ids
    b.integers({11, 1, 1, 1, 1, 1, 1, 1, -1, 1, 2});    // SPH flags: 1 + 2 + 9 values per SPH node
    b.integers({1, 2, 3, 1});                           // airbag G0..G3
    for (int i = 0; i < 36; ++i) b.integer(0);          // 9 x (G0 + G1 + G3) variable words
    k.geometry_start = b.words();
    for (int i = 0; i < 9; ++i) b.real(i);              // 3 nodes
    b.integers({1, 2, 3, 3, 3, 3, 3, 3, 1});            // a ten-node solid's first 8 nodes and part
    b.integers({1, 2, 3, 1, 2, 3, 1, 2, 1});            // thick shell
    b.integers({1, 2, 3, 0, 0, 1});                     // beam
    b.integers({1, 2, 3, 3, 1, 2, 3, 1, 1, 2});         // 2 shells
    b.integers({2, 5, 2, 0, 0, 1, 0, 6, 0, 0});         // rigid bodies: R = 2, (m = 2, o = 1), (m = 0, o = 0)
    b.integers({1, 1});                                 // SPH node and material
    b.integer(0);                                       // airbag geometry: NPEFG mod 1000 x G0
    b.integers({1, 0, 1, 0, 0, 0, 0, 0});               // road: Nn = 1, S = 1, 4 Nn words
    b.integers({1, 1, 0, 0, 0, 0});                     // road surface record: m = 1
    b.integers({3, 2});                                 // the ten-node solid's two extra nodes
    b.integers({1, 2, 3, 3, 1});                        // NEL48 extra nodes
    k.geometry_end = b.words();
    for (int s = 0; s < states; ++s) {
        b.real(s);  // time
        for (std::uint64_t w = 1; w < KitchenSink::kStateWords; ++w) b.real(static_cast<double>(s * 1000 + static_cast<int>(w)));
    }
    b.real(-999999.0);
    return k;
}

// Four nodes, one shell with 2 values, `states` states.
std::vector<char> small_model(unsigned ws, int states) {
    Builder b{ws, {}};
    for (std::int64_t w : control({{11, 1}, {15, 4}, {16, 4}, {20, 1}, {31, 1}, {33, 2}, {51, 1}})) b.integer(w);
    for (int i = 0; i < 12; ++i) b.real(i);
    b.integers({1, 2, 3, 4, 1});
    for (int s = 0; s < states; ++s) {
        b.real(0.5 * s);
        for (int i = 0; i < 12; ++i) b.real(i + s);
        b.real(s);
        b.real(-s);
    }
    b.real(-999999.0);
    return b.bytes;
}

d3::FileView view(const std::vector<char>& bytes) { return d3::FileView{bytes.data(), bytes.size()}; }

}  // namespace

TEST(d3plot_digits_and_checked_sizes) {
    CHECK(d3::last_digit(-1) == 9 && d3::tens_digit(-1) == 9);
    CHECK(d3::last_digit(123) == 3 && d3::tens_digit(123) == 2);
    CHECK(d3::tens_digit(-15) == 8);  // floor(-15 / 10) = -2, whose last digit is 8
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    CHECK(!(CheckedSize(max) * 2).ok());
    CHECK(!(CheckedSize(max) + 1).ok());
    CHECK(!((CheckedSize(max) + 1) * 0).ok());  // overflow is remembered
    CHECK((CheckedSize(3) * 5 + 1).value() == 16);
}

TEST(d3plot_member_names) {
    CHECK(d3::family_file_name("out/d3plot", 0) == "out/d3plot");
    CHECK(d3::family_file_name("out/d3plot", 1) == "out/d3plot01");
    CHECK(d3::family_file_name("out/d3plot", 99) == "out/d3plot99");
    CHECK(d3::family_file_name("out/d3plot", 100) == "out/d3plot100");
    CHECK(d3::find_family_files("/").size() == 1);
    CHECK(d3::find_family_files("some/dir/").size() == 1);
}

// Members are files: a folder named like one is passed over. A family about
// to be written fails with the members beside it that it would not replace.
TEST(d3plot_family_members_and_stale_ones) {
    char name[] = "/tmp/morvik-family-XXXXXX";
    const std::string folder = ::mkdtemp(name);
    const std::string base = folder + "/d3plot";
    auto touch = [](const std::string& path) { std::fclose(std::fopen(path.c_str(), "w")); };
    touch(base);
    touch(base + "01");
    ::mkdir((base + "02").c_str(), 0755);
    touch(base + "03");
    CHECK(d3::find_family_files(base) == (std::vector<std::string>{base, base + "01", base + "03"}));
    CHECK(d3::refuse_stale_members(base, 4).ok());  // d3plot01 to d3plot03 are replaced
    auto two = d3::refuse_stale_members(base, 2);
    CHECK(!two.ok());
    if (!two.ok()) {
        CHECK(two.error().message == "cannot write " + base + ": the family members " + base +
                                         "03 beside it would be read as part of it; remove them first");
    }
    auto one = d3::refuse_stale_members(base, 1);
    CHECK(!one.ok() && one.error().message.find(base + "01, " + base + "03") != std::string::npos);
    for (const char* member : {"", "01", "03"}) ::unlink((base + member).c_str());
    ::rmdir((base + "02").c_str());
    ::rmdir(folder.c_str());
}

namespace {

void kitchen_sink_reads_as_built(unsigned ws) {
    KitchenSink k = kitchen_sink(ws, 3);
    auto control = d3::read_control_block(view(k.file.bytes));
    CHECK(control.ok());
    if (!control.ok()) return;
    const d3::ControlBlock& c = control.value();
    CHECK(c.word_size == ws);
    CHECK(c.nel8 == 1 && c.ten_node_solids);
    CHECK(c.solid_extra == 1);
    CHECK(c.thermal_per_node == 4 && c.extra_per_node == 8);
    CHECK(c.sph_values_per_node == 12);
    CHECK(c.rigid_bodies == 2 && c.road_surfaces == 1 && c.airbags == 1);
    CHECK(c.geometry_start == k.geometry_start);
    CHECK(c.geometry_end == k.geometry_end);
    CHECK(c.state_words == KitchenSink::kStateWords);

    using SB = d3::StateBlock;
    auto offset = [&](SB b) { auto l = d3::block_layout(c, b); return l ? static_cast<std::int64_t>(l->offset) : -1; };
    CHECK(offset(SB::Displacement) == 3);
    CHECK(offset(SB::Velocity) == 48);
    CHECK(offset(SB::Acceleration) == -1);
    CHECK(offset(SB::Solid) == 58);
    CHECK(offset(SB::ThickShell) == 60);
    CHECK(offset(SB::Beam) == 61);
    CHECK(offset(SB::Shell) == 64);

    std::vector<morvik::SourceBytes> bytes;
    bytes.push_back(morvik::SourceBytes::owned(k.file.bytes));
    auto db = d3::Database::from_bytes({"sink"}, std::move(bytes));
    CHECK(db.ok());
    if (!db.ok()) return;
    CHECK(db.value()->num_states() == 3);
    std::vector<double> beam(2 * 3);
    const std::size_t states[] = {2, 0};
    if (ws == 8) {
        CHECK(d3::copy_block(*db.value(), SB::Beam, states, beam.data()).ok());
    } else {
        std::vector<float> f(6);
        CHECK(d3::copy_block(*db.value(), SB::Beam, states, f.data()).ok());
        for (std::size_t i = 0; i < 6; ++i) beam[i] = f[i];
    }
    CHECK(beam[0] == 2061 && beam[2] == 2063 && beam[3] == 61);
    auto solids = d3::solid_connectivity(c, view(k.file.bytes));
    CHECK(solids.rows == 1 && solids.nodes[0] == 1 && solids.parts[0] == 1);
}

}  // namespace

TEST(d3plot_layout_scan_single_precision) { kitchen_sink_reads_as_built(4); }
TEST(d3plot_layout_scan_double_precision) { kitchen_sink_reads_as_built(8); }

namespace {

// Feeds damaged copies through every entry point; the checks are the
// sanitizers' (and that nothing throws but the documented errors).
void exercise(const std::vector<char>& base, const std::vector<char>& member) {
    std::vector<morvik::SourceBytes> bytes;
    bytes.push_back(morvik::SourceBytes::owned(base));
    bytes.push_back(morvik::SourceBytes::owned(member));
    auto opened = d3::Database::from_bytes({"base", "member"}, std::move(bytes));
    if (!opened.ok()) return;
    const d3::Database& db = *opened.value();
    const d3::ControlBlock& c = db.control();
    (void)d3::solid_connectivity(c, db.first());
    (void)d3::shell_connectivity(c, db.first());
    for (auto kind : {d3::IdKind::Node, d3::IdKind::Solid, d3::IdKind::Shell, d3::IdKind::Part})
        (void)d3::user_ids(c, db.first(), kind);
    const std::vector<std::size_t> all = d3::all_states(db.num_states());
    for (std::size_t b = 0; b < d3::kStateBlockNames.size(); ++b) {
        const auto block = static_cast<d3::StateBlock>(b);
        auto layout = d3::block_layout(c, block);
        if (auto v = d3::block_view(db, block, all)) {
            volatile float sink = 0;
            for (std::size_t s = 0; s < all.size(); ++s) {
                float last;
                std::memcpy(&last, v->data + static_cast<std::int64_t>(s) * v->stride + (v->layout.words() - 1) * 4, 4);
                sink = sink + last;
            }
        }
        if (layout && layout->words() * all.size() < (std::uint64_t{1} << 26)) {
            std::vector<double> out(layout->words() * all.size());
            (void)d3::copy_block(db, block, all, out.data());
        }
    }
    for (std::size_t f = 0; f < 5; ++f) {
        auto span = d3::interface_field_span(c, static_cast<d3::InterfaceField>(f));
        if (span.ok()) (void)d3::segment_field(db, span.value(), all);
    }
    if (c.numnp * db.num_states() < (std::uint64_t{1} << 24)) {
        std::vector<double> xyz(c.numnp * 3 * db.num_states());
        (void)d3::node_coordinates_all(db, xyz.data());
    }
    (void)d3::max_displacement_final(db);

    // Every named array, copied and read through its view at its last value.
    (void)d3::header_values(c, db.first());
    (void)d3::find_part_titles(c, db.first());
    const d3::ArraySelection sel{all, std::nullopt};
    for (const d3::NamedArray& a : db.arrays().present()) {
        std::uint64_t count = 1;
        const std::vector<std::uint64_t> dims = d3::selected_shape(a, sel);
        for (std::uint64_t d : dims) count *= d;
        const std::uint64_t bytes = count * d3::value_bytes(a, c.word_size);
        if (bytes < (std::uint64_t{1} << 26)) {
            std::vector<char> out(bytes + 1);
            d3::copy_array(db, a, sel, out.data());
        }
        if (auto v = d3::array_view(db, a, sel); v && count > 0) {
            std::int64_t last = 0;
            for (std::size_t k = 0; k < dims.size(); ++k) last += static_cast<std::int64_t>(dims[k] - 1) * v->strides[k];
            volatile char sink = v->data[last + c.word_size - 1];
            (void)sink;
        }
    }
}

void damage(const std::vector<char>& original, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::vector<char> member = original;
    const std::uint64_t rounds = morvik::check::rounds(4000);
    for (std::uint64_t r = 0; r < rounds; ++r) {
        std::vector<char> bytes = original;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % (rng() % 2 ? std::min<std::size_t>(bytes.size(), 512) : bytes.size());
            bytes[at] = static_cast<char>(rng() % 256);
        }
        if (rng() % 4 == 0) bytes.resize(rng() % (bytes.size() + 1));
        exercise(bytes, member);
    }
}

}  // namespace

TEST(d3plot_damaged_files_single_precision) {
    damage(kitchen_sink(4, 2).file.bytes, 1);
    damage(small_model(4, 3), 3);
}

TEST(d3plot_damaged_files_double_precision) {
    damage(kitchen_sink(8, 2).file.bytes, 2);
    damage(small_model(8, 3), 4);
}

TEST(d3plot_maxint_carries_layers_and_deletion_words) {
    for (std::uint64_t layers : {0u, 1u, 3u, 9999u}) {
        for (auto deletion : {d3::Deletion::None, d3::Deletion::Nodes, d3::Deletion::Elements}) {
            if (deletion == d3::Deletion::Nodes && layers == 0) continue;  // -0 is 0: no node deletion words
            const std::int64_t word = d3::maxint_word(layers, deletion);
            CHECK_EQ(d3::layers_of(word), layers);
            CHECK(d3::deletion_of(word) == deletion);
        }
    }
    CHECK(d3::layers_of(std::numeric_limits<std::int64_t>::min()) > 0);  // no overflow on the magnitude
}

TEST(d3plot_named_views_and_copies_agree) {
    for (unsigned ws : {4u, 8u}) {
        KitchenSink k = kitchen_sink(ws, 3);
        std::vector<morvik::SourceBytes> bytes;
        bytes.push_back(morvik::SourceBytes::owned(k.file.bytes));
        auto db = d3::Database::from_bytes({"sink"}, std::move(bytes));
        CHECK(db.ok());
        if (!db.ok()) return;
        const d3::Database& d = *db.value();
        CHECK(!d.arrays().present().empty());
        const std::size_t states[] = {0, 2};
        const std::uint64_t entities[] = {0, 1};
        for (const d3::NamedArray& a : d.arrays().present()) {
            for (bool select : {false, true}) {
                d3::ArraySelection sel{states, std::nullopt};
                if (select && a.per_entity && !a.shape.empty() && a.shape[0] >= 2) sel.entities = entities;
                auto view = d3::array_view(d, a, sel);
                if (!view) continue;
                const std::vector<std::uint64_t> dims = d3::selected_shape(a, sel);
                std::uint64_t count = 1;
                for (std::uint64_t n : dims) count *= n;
                std::vector<char> copy(count * ws + 1);
                d3::copy_array(d, a, sel, copy.data());
                // Walk the view in C order and compare word by word.
                std::vector<std::uint64_t> at(dims.size(), 0);
                for (std::uint64_t i = 0; i < count; ++i) {
                    std::int64_t offset = 0;
                    for (std::size_t j = 0; j < dims.size(); ++j) offset += static_cast<std::int64_t>(at[j]) * view->strides[j];
                    CHECK(std::memcmp(view->data + offset, copy.data() + i * ws, ws) == 0);
                    for (std::size_t j = dims.size(); j-- > 0;) {
                        if (++at[j] < dims[j]) break;
                        at[j] = 0;
                    }
                }
            }
        }
    }
}

TEST(d3plot_unknown_state_layouts_are_refused_at_opening) {
    const std::pair<int, std::int64_t> cases[] = {{19, 4}, {19, 23}, {19, -1}, {56, 2}, {56, 100000}, {56, 20}};
    for (auto [word, value] : cases) {
        Builder b{4, {}};
        auto words = control({{11, 1}, {15, 4}, {16, 1}, {20, 1}, {word, value}});
        for (std::int64_t w : words) b.integer(w);
        b.integers({0, 0, 0});
        auto c = d3::read_control_block(view(b.bytes));
        CHECK(!c.ok());
        if (!c.ok()) CHECK(c.error().message.rfind("unsupported d3plot layout: ", 0) == 0);
    }
}

TEST(d3plot_written_family_copies_byte_for_byte) {
    const std::vector<double> coords = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    auto created = d3::D3plotBuilder::create(d3::Reals{coords.data(), coords.size(), true}, "copy");
    CHECK(created.ok());
    if (!created.ok()) return;
    d3::D3plotBuilder& b = created.value();
    const std::vector<std::int32_t> shell = {1, 2, 3, 4}, parts = {2};
    CHECK(b.add_shells(shell, 4, parts).ok());
    for (int s = 0; s < 2; ++s)
        CHECK(b.add_state(0.5 * s, d3::Reals{coords.data(), coords.size(), true}, std::nullopt, std::nullopt).ok());
    const std::vector<double> stress(2 * 1 * 3 * 6, 1.5);
    const std::uint64_t shape[] = {2, 1, 3, 6};
    CHECK(b.set_array("element_shell_stress", d3::Reals{stress.data(), stress.size(), true}, shape).ok());
    auto bytes_of = [](const d3::D3plotBuilder& w) {
        auto sizes = w.checked_sizes();
        std::vector<char> out(sizes.ok() ? sizes.value().front() : 0);
        if (sizes.ok()) w.assemble().front().copy_to(out.data());
        return out;
    };
    const std::vector<char> written = bytes_of(b);
    std::vector<morvik::SourceBytes> files;
    files.push_back(morvik::SourceBytes::owned(written));
    auto db = d3::Database::from_bytes({"written"}, std::move(files));
    CHECK(db.ok());
    if (!db.ok()) return;
    auto copy = d3::copy_family(*db.value());
    CHECK(copy.ok());
    if (copy.ok()) CHECK(bytes_of(copy.value()) == written);
}

TEST(d3plot_writer_output_reads_back) {
    const std::vector<double> coords = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    auto created = d3::D3plotBuilder::create(d3::Reals{coords.data(), coords.size(), true}, "native");
    CHECK(created.ok());
    if (!created.ok()) return;
    d3::D3plotBuilder& b = created.value();
    const std::vector<std::int32_t> shell = {1, 2, 3, 4};
    const std::vector<std::int32_t> parts = {3};
    CHECK(b.add_shells(shell, 4, parts).ok());
    CHECK(!b.add_shells(shell, 3, parts).ok());  // wrong column count
    std::vector<float> disp(12);
    for (int s = 0; s < 3; ++s) {
        for (std::size_t i = 0; i < 12; ++i) disp[i] = static_cast<float>(coords[i] + s);
        CHECK(b.add_state(0.25 * s, d3::Reals{disp.data(), disp.size(), false}, std::nullopt, std::nullopt).ok());
    }
    std::vector<float> shell_values(3 * 1 * 8);
    for (std::size_t i = 0; i < shell_values.size(); ++i) shell_values[i] = static_cast<float>(i);
    b.set_shell_results(d3::Reals{shell_values.data(), shell_values.size(), false}, {3, 1, 8});
    auto sizes = b.checked_sizes();
    CHECK(sizes.ok() && sizes.value().size() == 1);
    if (!sizes.ok()) return;
    std::vector<char> bytes(sizes.value().front());
    const std::vector<d3::FilePieces> pieces = b.assemble();
    CHECK_EQ(pieces.front().size(), sizes.value().front());
    pieces.front().copy_to(bytes.data());

    std::vector<morvik::SourceBytes> files;
    files.push_back(morvik::SourceBytes::owned(bytes));
    auto db = d3::Database::from_bytes({"written"}, std::move(files));
    CHECK(db.ok());
    if (!db.ok()) return;
    const d3::Database& d = *db.value();
    CHECK_EQ(d.num_states(), std::size_t{3});
    CHECK_EQ(d.times()[2], 0.5);
    CHECK_EQ(d.control().nv2d, std::uint64_t{8});
    CHECK_EQ(d3::user_ids(d.control(), d.first(), d3::IdKind::Part).size(), std::size_t{3});
    const std::size_t last[] = {2};
    std::vector<float> got(8);
    CHECK(d3::copy_block(d, d3::StateBlock::Shell, last, got.data()).ok());
    CHECK_EQ(got[0], 16.0f);
    CHECK_EQ(got[7], 23.0f);

    // Three states of results, but one state more in the writer: refused.
    CHECK(b.add_state(1.0, d3::Reals{disp.data(), disp.size(), false}, std::nullopt, std::nullopt).ok());
    CHECK(!b.checked_sizes().ok());
}
