#include "results/d3plot/output_flags.hpp"

#include <array>

namespace morvik::d3plot {

namespace {

constexpr std::int64_t kPerElementDeletion = -10'000;

// IOSHL words: 0 (off), 999 (solids only) or 1000 (shells, thick shells and
// solids). For IOSHL(3) and IOSHL(4), which concern shells alone, 999 is off.
Result<void> check_ioshl(const ControlBlock& c) {
    for (std::size_t k = 0; k < 4; ++k) {
        const std::int64_t v = c.ioshl[k];
        if (v != 0 && v != 999 && v != 1000)
            return unsupported_layout("IOSHL(" + std::to_string(k + 1) + ")", v, "expected 0, 999 or 1000");
    }
    return {};
}

// The per-element counts without strains, for the ISTRN rule of older files.
std::uint64_t shell_values_without_strain(const OutputFlags& f) {
    OutputFlags g = f;
    g.strain = false;
    return shell_values(g);
}

std::uint64_t thick_shell_values_without_strain(const OutputFlags& f) {
    OutputFlags g = f;
    g.strain = false;
    return thick_shell_values(g);
}

// Decimal digit k (0 = units) of a non-negative word.
std::int64_t digit(std::int64_t v, int k) {
    for (int i = 0; i < k; ++i) v /= 10;
    return v % 10;
}

constexpr std::array<const char*, 16> kExtendedNames = {
    "NEL20", "NT3D", "NEL27", "NEIPB", "NEL21P", "NEL15T", "SOLENG", "NEL20T",
    "NEL40P", "NEL64", "QUADR", "CUBIC", "TSHENG", "NBRANCH", "PENOUT", "ENGOUT"};

}  // namespace

Error unsupported_layout(const std::string& word, std::int64_t value, const std::string& why) {
    return make_error(ErrorKind::Parse,
                      "unsupported d3plot layout: " + word + " " + std::to_string(value) + " (" + why + ")");
}

std::uint64_t layers_of(std::int64_t maxint) {
    if (maxint >= 0) return static_cast<std::uint64_t>(maxint);
    // -10000 - m: m layers and element deletion words; -m: node deletion words.
    const std::uint64_t magnitude = static_cast<std::uint64_t>(-(maxint + 1)) + 1;
    return maxint <= kPerElementDeletion ? magnitude - 10'000 : magnitude;
}

Deletion deletion_of(std::int64_t maxint) {
    if (maxint >= 0) return Deletion::None;
    return maxint <= kPerElementDeletion ? Deletion::Elements : Deletion::Nodes;
}

std::int64_t maxint_word(std::uint64_t layers, Deletion deletion) {
    const auto m = static_cast<std::int64_t>(layers);
    switch (deletion) {
        case Deletion::None: return m;
        case Deletion::Nodes: return -m;
        case Deletion::Elements: return kPerElementDeletion - m;
    }
    return m;
}

std::uint64_t shell_values(const OutputFlags& f) {
    const std::uint64_t per_layer = 6 * f.stress + f.plastic_strain + f.neips;
    return f.layers * per_layer + 8 * f.forces + 4 * f.thickness_energy + 12 * f.strain;
}

std::uint64_t thick_shell_values(const OutputFlags& f) {
    const std::uint64_t per_layer = 6 * f.stress + f.plastic_strain + f.neips;
    return f.layers * per_layer + 12 * f.strain;
}

std::uint64_t solid_values_per_point(const OutputFlags& f) {
    return 6 * f.solid_stress + f.solid_plastic_strain + f.neiph;
}

std::uint64_t beam_values(std::uint64_t points, std::uint64_t neipb) {
    return 6 + 5 * points + neipb * (3 + points);
}

Result<OutputFlags> output_flags(const ControlBlock& c) {
    if (Result<void> r = check_ioshl(c); !r) return std::move(r).error();
    OutputFlags f;
    f.layers = layers_of(c.maxint);
    f.stress = c.ioshl[0] == 1000;
    f.plastic_strain = c.ioshl[1] == 1000;
    f.forces = c.ioshl[2] == 1000;
    f.thickness_energy = c.ioshl[3] == 1000;
    f.solid_stress = c.ioshl[0] != 0;
    f.solid_plastic_strain = c.ioshl[1] != 0;
    f.neiph = c.neiph;
    f.neips = c.neips;
    f.neipb = c.neipb;
    if (c.idtdt >= 100) {
        f.strain = digit(c.idtdt, 4) == 1;
    } else if (c.nv2d > 0 && c.shells_with_values() > 0 && !c.is_interface_force()) {
        f.strain = c.nv2d > shell_values_without_strain(f) + 1;
    } else if (c.nelt > 0) {
        f.strain = c.nv3dt > thick_shell_values_without_strain(f) + 1;
    }
    return f;
}

Result<void> check_state_layout(const ControlBlock& c) {
    // IT: units digit 0 to 3 (temperatures, with fluxes from 2 on), tens
    // digit 0 or 1 (mass scaling).
    if (c.it < 0 || c.it >= 20 || digit(c.it, 0) > 3)
        return unsupported_layout("IT", c.it, "thermal output flags other than 0-3 and 10-13 are not known");
    // IDTDT: five flags, one per decimal digit.
    if (c.idtdt < 0 || c.idtdt > 11'111)
        return unsupported_layout("IDTDT", c.idtdt, "expected five decimal flags of 0 or 1");
    for (int k = 0; k < 5; ++k) {
        if (digit(c.idtdt, k) > 1)
            return unsupported_layout("IDTDT", c.idtdt, "expected five decimal flags of 0 or 1");
    }
    // Higher-order elements, node-based contact output and post branches add
    // geometry sections or state values whose places are not known.
    for (std::size_t k : {0u, 2u, 4u, 5u, 7u, 8u, 9u, 10u, 11u, 13u, 14u, 15u}) {
        if (c.extended[k] != 0)
            return unsupported_layout(kExtendedNames[k], c.extended[k],
                                      "the sections this adds to the geometry or the states are not read");
    }
    return {};
}

}  // namespace morvik::d3plot
