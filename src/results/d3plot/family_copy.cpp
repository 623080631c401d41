#include "results/d3plot/family_copy.hpp"

#include <cstring>

#include "results/d3plot/array_reads.hpp"
#include "results/d3plot/header.hpp"
#include "results/d3plot/output_flags.hpp"

namespace morvik::d3plot {

namespace {

Error not_copied(const std::string& word, std::int64_t value, const std::string& what) {
    return make_error(ErrorKind::Usage, "cannot copy this d3plot: " + word + " " + std::to_string(value) + " (" +
                                            what + " are not written by D3plotWriter)");
}

Result<void> check_copyable(const ControlBlock& c) {
    if (c.is_interface_force() || c.fsifor) return not_copied("FILETYPE", c.filetype, "interface-force files");
    if (c.iu == 0) return not_copied("IU", c.iu, "states without node coordinates");
    if (c.ndim != 4 && c.ndim != 5 && c.ndim != 7)
        return not_copied("NDIM", c.ndim, "two-dimensional models, rigid bodies and road surfaces");
    if (c.ten_node_solids) return not_copied("NEL8", -static_cast<std::int64_t>(c.nel8), "ten-node solids");
    if (c.nmsph) return not_copied("NMSPH", static_cast<std::int64_t>(c.nmsph), "SPH particles");
    if (c.has_airbags) return not_copied("NPEFG", c.npefg, "airbag particles");
    if (c.nel48) return not_copied("NEL48", static_cast<std::int64_t>(c.nel48), "eight-node shells");
    if (c.ialemat) return not_copied("IALEMAT", static_cast<std::int64_t>(c.ialemat), "ALE materials");
    // Global values the arrays name: 0, the model's 1, 2, 3 or 6, and 7 per
    // part after them; more (rigid walls) would be lost.
    const std::uint64_t g = c.nglbv;
    if (!(g <= 3 || g == 6 || (c.nmmat > 0 && g == 6 + 7 * c.nmmat)))
        return not_copied("NGLBV", static_cast<std::int64_t>(g), "global values other than the model's and its parts'");
    return {};
}

// Every value of a named array (all states), in the file's words.
std::vector<char> read_all(const Database& db, const NamedArray& a) {
    const std::vector<std::size_t> states = [&] {
        std::vector<std::size_t> s(db.num_states());
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = i;
        return s;
    }();
    const ArraySelection sel{states, std::nullopt};
    std::uint64_t count = 1;
    for (std::uint64_t d : selected_shape(a, sel)) count *= d;
    std::vector<char> out(count * value_bytes(a, db.control().word_size));
    copy_array(db, a, sel, out.data());
    return out;
}

std::vector<std::int32_t> integers(const Database& db, const char* name, std::int64_t add = 0) {
    const NamedArray* a = db.arrays().find(name);
    if (!a) return {};
    const std::vector<char> words = read_all(db, *a);
    const unsigned ws = db.control().word_size;
    std::vector<std::int32_t> out(words.size() / ws);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::int64_t v;
        if (ws == 4) {
            std::int32_t v4;
            std::memcpy(&v4, words.data() + i * 4, 4);
            v = v4;
        } else {
            std::memcpy(&v, words.data() + i * 8, 8);
        }
        out[i] = static_cast<std::int32_t>(v + add);
    }
    return out;
}

Reals reals_of(const std::vector<char>& words, unsigned ws) { return Reals{words.data(), words.size() / ws, ws == 8}; }

}  // namespace

Result<D3plotBuilder> copy_family(const Database& db) {
    const ControlBlock& c = db.control();
    if (Result<void> r = check_copyable(c); !r) return std::move(r).error();
    if (!db.arrays().refused().empty()) return db.arrays().refused().front().second;
    const unsigned ws = c.word_size;
    for (std::uint64_t v : {c.numnp, c.nel8, c.nelt, c.nel2, c.nel4, c.nmmat}) {
        if (v > 0x7fffffff) return make_error(ErrorKind::Overflow, "a count of " + std::to_string(v) + " does not fit a 32-bit word");
    }

    std::string title;
    for (const HeaderValue& h : header_values(c, db.first())) {
        if (h.name == "title") title = std::get<std::string>(h.value);
    }
    while (!title.empty() && title.back() == ' ') title.pop_back();
    const NamedArray* coords = db.arrays().find("node_coordinates");
    if (!coords) return db.arrays().missing("node_coordinates");
    const std::vector<char> xyz = read_all(db, *coords);
    auto built = D3plotBuilder::create(reals_of(xyz, ws), title, ws);
    if (!built) return std::move(built).error();
    D3plotBuilder& b = built.value();

    // Connectivity as stored: node and part numbers counting from 1.
    struct Kind {
        const char* nodes;
        const char* parts;
        std::uint64_t columns;
        Result<void> (D3plotBuilder::*add)(std::span<const std::int32_t>, std::uint64_t,
                                           std::span<const std::int32_t>);
    };
    const Kind kinds[] = {
        {"element_solid_node_indexes", "element_solid_part_indexes", 8, &D3plotBuilder::add_solids},
        {"element_tshell_node_indexes", "element_tshell_part_indexes", 8, &D3plotBuilder::add_thick_shells},
        {"element_beam_node_indexes", "element_beam_part_indexes", 5, &D3plotBuilder::add_beams},
        {"element_shell_node_indexes", "element_shell_part_indexes", 4, &D3plotBuilder::add_shells}};
    for (const Kind& k : kinds) {
        const std::vector<std::int32_t> nodes = integers(db, k.nodes, 1), parts = integers(db, k.parts, 1);
        if (nodes.empty()) continue;
        if (Result<void> r = (b.*k.add)(nodes, k.columns, parts); !r) return std::move(r).error();
    }
    if (c.narbs > 0) {
        D3plotBuilder::IdLists ids;
        ids.nodes = integers(db, "node_ids");
        ids.solids = integers(db, "element_solid_ids");
        ids.thick_shells = integers(db, "element_tshell_ids");
        ids.beams = integers(db, "element_beam_ids");
        ids.shells = integers(db, "element_shell_ids");
        ids.parts = integers(db, "part_ids");
        b.set_ids(std::move(ids));
    }
    if (db.arrays().find("part_material_type")) b.set_part_material_types(integers(db, "part_material_type"));
    if (const NamedArray* t = db.arrays().find("part_titles")) {
        const std::vector<char> text = read_all(db, *t);
        const std::uint64_t width = value_bytes(*t, ws);
        std::vector<std::string> titles;
        for (std::uint64_t k = 0; k * width < text.size(); ++k) titles.emplace_back(text.data() + k * width, width);
        if (Result<void> r = b.set_part_titles(std::move(titles), integers(db, "part_titles_ids")); !r)
            return std::move(r).error();
    }

    // The output flags as declared by the source, so that the copy keeps its
    // layers, history counts and strains even where it holds no values.
    auto flags = output_flags(c);
    if (!flags) return std::move(flags).error();
    DeclaredLayout declared;
    declared.maxint = c.maxint;
    declared.neiph = c.neiph;
    declared.neips = c.neips;
    declared.neipb = c.neipb;
    declared.ioshl = std::array<std::int64_t, 4>{c.ioshl[0], c.ioshl[1], c.ioshl[2], c.ioshl[3]};
    declared.istrn = flags->strain;
    declared.nmmat = c.nmmat;
    b.set_layout(declared);

    // States: the node motion, then every other result by name.
    const std::uint64_t node_words = c.numnp * c.coords_per_node;
    std::vector<char> disp, vel, acc;
    if (const NamedArray* a = db.arrays().find("node_displacement")) disp = read_all(db, *a);
    if (const NamedArray* a = db.arrays().find("node_velocity")) vel = read_all(db, *a);
    if (const NamedArray* a = db.arrays().find("node_acceleration")) acc = read_all(db, *a);
    const std::span<const double> times = db.times();
    for (std::size_t i = 0; i < db.num_states(); ++i) {
        auto slice = [&](const std::vector<char>& all) -> std::optional<Reals> {
            if (all.empty()) return std::nullopt;
            return Reals{all.data() + i * node_words * ws, node_words, ws == 8};
        };
        const Reals d = slice(disp).value_or(Reals{nullptr, 0, ws == 8});
        if (Result<void> r = b.add_state(times[i], d, slice(vel), slice(acc)); !r) return std::move(r).error();
    }
    for (const NamedArray& a : db.arrays().present()) {
        if (a.home != ArrayHome::State || a.name == "timesteps" || a.name == "node_displacement" ||
            a.name == "node_velocity" || a.name == "node_acceleration")
            continue;
        const std::vector<char> values = read_all(db, a);
        std::vector<std::uint64_t> shape = selected_shape(a, ArraySelection{std::span<const std::size_t>(), std::nullopt});
        shape[0] = db.num_states();
        if (Result<void> r = b.set_array(std::string(a.name), reals_of(values, ws), shape); !r)
            return std::move(r).error();
    }
    return built;
}

}  // namespace morvik::d3plot
