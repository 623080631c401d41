#include "results/d3plot/control_block.hpp"

#include <limits>
#include <string>

#include "platform/checked_size.hpp"
#include "results/d3plot/output_flags.hpp"

namespace morvik::d3plot {

namespace {

constexpr std::uint64_t kControlWords = 64;

bool valid_ndim(std::int64_t v) { return v >= 2 && v <= 9; }

// Magnitude of a signed count word; the one value without a magnitude in
// 64 bits is refused by the caller.
std::uint64_t magnitude(std::int64_t v) {
    return v < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// Values per node of the thermal output (last digit of IT).
std::uint64_t thermal_values(std::int64_t it) {
    switch (last_digit(it)) {
        case 1: return 1;
        case 2: return 4;
        case 3: return 6;
        default: return 0;
    }
}

// The SPH flag section: its length and the values per SPH node it announces.
struct SphFlags {
    std::uint64_t length = 0;
    CheckedSize values_per_node;
};

SphFlags read_sph_flags(const Words& w, std::uint64_t at) {
    SphFlags f;
    f.length = w.clamped(at);
    // Up to nine 64-bit words: the sum cannot overflow 128 bits.
    __int128 s = 0;
    for (std::uint64_t k = 1; k <= 7; ++k) s += w.integer(at + k);
    const std::int64_t w8 = w.integer(at + 8);
    s += w8 < 0 ? -static_cast<__int128>(w8) : static_cast<__int128>(w8);
    s += w.integer(at + 9);
    const std::uint64_t x = f.length != 10 ? w.clamped(at + 10) : 0;
    CheckedSize values = CheckedSize(1) + x;
    if (s >= 1) {
        if (s > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max())) {
            values = CheckedSize::overflowed();
        } else {
            values += static_cast<std::uint64_t>(s);
        }
    }
    f.values_per_node = values;
    return f;
}

// Rigid-body section: a count R, then R records of one word, a count m and
// m words, a count o and o words. Returns the position after it.
CheckedSize skip_rigid_bodies(const Words& w, std::uint64_t at, std::uint64_t& bodies) {
    bodies = w.clamped(at);
    CheckedSize pos = CheckedSize(at) + 1;
    for (std::uint64_t r = 0; r < bodies; ++r) {
        if (!pos.ok()) return pos;
        if (!w.holds(pos.value())) {
            // Past the end every count reads as 0: each remaining record is
            // exactly three words. A corrupt R must not become a long loop.
            return pos + CheckedSize(bodies - r) * 3;
        }
        pos += 1;
        if (!pos.ok()) return pos;
        pos += CheckedSize(w.clamped(pos.value())) + 1;
        if (!pos.ok()) return pos;
        pos += CheckedSize(w.clamped(pos.value())) + 1;
    }
    return pos;
}

// Road-surface section: a header (node count Nn in word 0, surface count S
// in word 2), 4 + 4 Nn words, then S records of 2 + 4 m words where m is the
// record's second word.
CheckedSize skip_road_surfaces(const Words& w, std::uint64_t at, std::uint64_t& surfaces) {
    const std::uint64_t nodes = w.clamped(at);
    surfaces = w.clamped(at + 2);
    CheckedSize pos = CheckedSize(at) + 4 + CheckedSize(nodes) * 4;
    for (std::uint64_t s = 0; s < surfaces; ++s) {
        if (!pos.ok()) return pos;
        if (!w.holds(pos.value())) return pos + CheckedSize(surfaces - s) * 2;
        pos += CheckedSize(2) + CheckedSize(w.clamped(pos.value() + 1)) * 4;
    }
    return pos;
}

}  // namespace

Error unknown_word_size_error() {
    return make_error(ErrorKind::Parse, "not a recognizable d3plot (could not determine word size)");
}

Error corrupt_control_error(const std::string& detail) {
    return make_error(ErrorKind::Parse, "d3plot control block is corrupt: " + detail);
}

Result<unsigned> detect_word_size(FileView first) {
    if (first.size < 64) return unknown_word_size_error();
    if (valid_ndim(Words(first, 4).integer(15))) return 4u;
    if (first.size >= 128 && valid_ndim(Words(first, 8).integer(15))) return 8u;
    return unknown_word_size_error();
}

Result<ControlBlock> read_control_block(FileView first) {
    auto detected = detect_word_size(first);
    if (!detected) return std::move(detected).error();
    const unsigned ws = detected.value();
    const Words w(first, ws);
    if (!w.holds(kControlWords - 1)) return unknown_word_size_error();

    ControlBlock c;
    c.word_size = ws;
    c.filetype = w.integer(11);
    c.ndim = w.integer(15);
    const std::int64_t numnp = w.integer(16);
    if (numnp < 0) return corrupt_control_error("negative node count " + std::to_string(numnp));
    c.numnp = static_cast<std::uint64_t>(numnp);
    c.nglbv = w.clamped(18);
    c.it = w.integer(19);
    c.iu = w.integer(20);
    c.iv = w.integer(21);
    c.ia = w.integer(22);
    // A negative NEL8 announces ten-node solids: |NEL8| of them, with two
    // more node numbers each in a section after the geometry.
    const std::int64_t nel8 = w.integer(23);
    const std::int64_t nv2d = w.integer(33);
    if (nel8 == std::numeric_limits<std::int64_t>::min() || nv2d == std::numeric_limits<std::int64_t>::min())
        return corrupt_control_error("section sizes overflow");
    c.nel8 = magnitude(nel8);
    c.ten_node_solids = nel8 < 0;
    c.nv3d = w.clamped(27);
    c.nel2 = w.clamped(28);
    c.nv1d = w.clamped(30);
    c.nel4 = w.clamped(31);
    c.nv2d = magnitude(nv2d);
    c.fsifor = nv2d < 0;
    c.neiph = w.clamped(34);
    c.neips = w.clamped(35);
    c.maxint = w.integer(36);
    c.nmsph = w.clamped(37);
    c.narbs = w.clamped(39);
    c.nelt = w.clamped(40);
    c.nv3dt = w.clamped(42);
    c.ialemat = w.clamped(47);
    c.nmmat = w.clamped(51);
    c.npefg = w.integer(54);
    c.nel48 = w.clamped(55);
    c.idtdt = w.integer(56);
    c.extra = w.clamped(57);
    for (std::uint64_t k = 0; k < 4; ++k) c.ioshl[k] = w.integer(43 + k);
    for (std::uint64_t k = 0; k < 5; ++k) c.segment_counts[k] = w.clamped(59 + k);
    if (c.extra >= 2) {
        if (!w.holds(65)) return unknown_word_size_error();
        c.solid_extra = w.clamped(65);
    }
    if (c.extra >= 4) c.neipb = w.clamped(67);
    for (std::uint64_t k = 0; k < 16 && k < c.extra; ++k) c.extended[k] = w.integer(64 + k);

    if (Result<void> known = check_state_layout(c); !known) return std::move(known).error();

    c.coords_per_node = c.ndim == 2 ? 2 : 3;
    c.thermal_per_node = thermal_values(c.it);
    c.extra_per_node = (tens_digit(c.it) == 1 ? 1u : 0u) + (last_digit(c.idtdt) == 1 ? 1u : 0u) +
                       (tens_digit(c.idtdt) == 1 ? 6u : 0u);

    const bool material_types = c.ndim == 5 || c.ndim == 7;
    const bool rigid_body_section = c.ndim == 8 || c.ndim == 9;
    const bool road_section = c.ndim == 6 || c.ndim == 9;
    c.has_airbags = c.npefg >= 1 && c.npefg <= 10'000'000;

    // ---- layout scan, in words from the start of the first file
    CheckedSize pos = CheckedSize(kControlWords) + c.extra;
    if (!pos.ok()) return corrupt_control_error("section sizes overflow");
    if (material_types) {
        // Its first word is NUMRBE, the number of rigid shells.
        c.material_types_start = pos.value();
        c.numrbe = w.clamped(pos.value());
        pos += CheckedSize(c.nmmat) + 2;
    }
    pos += c.ialemat;
    if (!pos.ok()) return corrupt_control_error("section sizes overflow");

    CheckedSize sph_values;
    if (c.nmsph > 0) {
        c.sph_flags_start = pos.value();
        SphFlags sph = read_sph_flags(w, pos.value());
        sph_values = sph.values_per_node;
        pos += sph.length;
        if (!pos.ok() || !sph_values.ok()) return corrupt_control_error("section sizes overflow");
        c.sph_values_per_node = sph_values.value();
    }

    if (c.has_airbags) {
        const std::uint64_t at = pos.value();
        c.airbag_geometry = w.clamped(at);
        c.particle_values = w.clamped(at + 1);
        c.particles = w.clamped(at + 2);
        c.airbag_values = w.clamped(at + 3);
        c.airbags = static_cast<std::uint64_t>(c.npefg % 1000);
        pos += CheckedSize(4) +
               (CheckedSize(c.airbag_geometry) + c.particle_values + c.airbag_values) * 9;
        if (c.npefg >= 4000 && c.npefg <= 4999) pos += 1;
    }

    const CheckedSize cpn = c.coords_per_node;
    CheckedSize geometry_start = pos;
    CheckedSize solids = geometry_start + cpn * c.numnp;
    CheckedSize thick = solids + CheckedSize(c.nel8) * 9;
    CheckedSize beams = thick + CheckedSize(c.nelt) * 9;
    CheckedSize shells = beams + CheckedSize(c.nel2) * 6;
    CheckedSize numbering = shells + CheckedSize(c.nel4) * 5;
    pos = numbering + c.narbs;
    if (!pos.ok()) return corrupt_control_error("section sizes overflow");
    c.geometry_start = geometry_start.value();
    c.solids_start = solids.value();
    c.thick_shells_start = thick.value();
    c.beams_start = beams.value();
    c.shells_start = shells.value();
    c.numbering_start = numbering.value();

    if (rigid_body_section) {
        c.rigid_bodies_start = pos.value();
        pos = skip_rigid_bodies(w, pos.value(), c.rigid_bodies);
    }
    if (!pos.ok()) return corrupt_control_error("section sizes overflow");
    c.sph_nodes_start = pos.value();
    pos += CheckedSize(c.nmsph) * 2;
    if (c.has_airbags) pos += CheckedSize(c.airbags) * c.airbag_geometry;
    if (road_section) {
        if (!pos.ok()) return corrupt_control_error("section sizes overflow");
        pos = skip_road_surfaces(w, pos.value(), c.road_surfaces);
    }
    if (c.ten_node_solids) pos += CheckedSize(c.nel8) * 2;
    pos += CheckedSize(c.nel48) * 5;
    const CheckedSize geometry_end_byte = pos * ws;
    if (!pos.ok() || !geometry_end_byte.ok()) return corrupt_control_error("section sizes overflow");
    c.geometry_end = pos.value();

    // ---- state size, in words
    const auto flag = [](std::int64_t v) -> std::uint64_t { return v != 0 ? 1 : 0; };
    const CheckedSize per_node =
        cpn * (flag(c.iu) + flag(c.iv) + flag(c.ia)) + c.thermal_per_node + c.extra_per_node;
    // Deletion words: one per node, or one per element from MAXINT <= -10000.
    CheckedSize deletion_words = 0;
    if (c.maxint < 0 && c.maxint > -10'000) {
        deletion_words = c.numnp;
    } else if (c.maxint <= -10'000) {
        deletion_words = CheckedSize(c.nel8) + c.nelt + c.nel2 + c.nel4;
    }
    CheckedSize state = CheckedSize(1) + c.nglbv;
    state += CheckedSize(c.numnp) * per_node;
    state += CheckedSize(c.nel8) * (CheckedSize(c.nv3d) + c.solid_extra);
    state += CheckedSize(c.nelt) * c.nv3dt;
    state += CheckedSize(c.nel2) * c.nv1d;
    state += CheckedSize(c.shells_with_values()) * c.nv2d;
    state += deletion_words;
    state += CheckedSize(c.nmsph) * c.sph_values_per_node;
    if (c.has_airbags) {
        state += CheckedSize(c.airbags) * c.airbag_values;
        state += CheckedSize(c.particles) * c.particle_values;
    }
    state += CheckedSize(c.road_surfaces) * 6;
    state += CheckedSize(c.rigid_bodies) * (c.ndim == 9 ? 12 : 24);
    const CheckedSize state_bytes = state * ws;
    if (!state_bytes.ok()) return corrupt_control_error("state size overflows");
    c.state_words = state.value();
    c.state_bytes = state_bytes.value();
    return c;
}

}  // namespace morvik::d3plot
