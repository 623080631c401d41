/*
 * Builds the catalogue of named arrays a d3plot offers. Each entry records where the array lives
 * (a state record or the first file's geometry), its value kind, its word offset, its shape and
 * its strides. NamedArrays::build walks the state record in the solver's order: globals, nodes,
 * solids, thick shells, beams, shells, deletion words, SPH, airbag and road-surface values, then
 * rigid bodies. It carries the word offset from one block to the next before listing the geometry
 * sections. Each name passes through a Catalogue that either accepts it or records it as refused
 * with an error. finish sorts both lists into documentation order for find and missing.
 */
#include "results/d3plot/named_arrays.hpp"

#include <algorithm>
#include <initializer_list>

#include "platform/checked_size.hpp"
#include "results/d3plot/array_docs.hpp"
#include "results/d3plot/output_flags.hpp"
#include "results/d3plot/part_titles.hpp"

namespace morvik::d3plot {

namespace {

using Dims = std::initializer_list<std::uint64_t>;

// Builds the list. Every name passes through add() or refuse(), which look
// it up in the documentation, so an undocumented name cannot be offered.
class Catalogue {
public:
    // first_words_ counts the whole words of the first file; a geometry array must end within
    // them.
    Catalogue(const ControlBlock& c, FileView first) : c_(c), first_words_(first.size / c.word_size) {}

    void add(std::string_view name, ArrayHome home, ArrayValues values, std::uint64_t offset, Dims shape,
             Dims strides, bool per_entity = true, std::uint64_t text_words = 0,
             std::vector<std::uint64_t> positions = {}) {
        NamedArray a;
        a.text_words = text_words;
        a.positions = std::move(positions);
        // Stores the documentation's own name view rather than the caller's, and throws
        // InternalError for an undocumented name.
        a.name = documented(name);
        a.home = home;
        a.values = values;
        a.per_entity = per_entity;
        a.offset = offset;
        a.shape.assign(shape.begin(), shape.end());
        a.strides.assign(strides.begin(), strides.end());
        // Differing ranks are a programming error, not bad input, so they throw.
        if (a.shape.size() != a.strides.size()) throw InternalError("d3plot array shape and strides differ in rank");
        // Counting arrays (the numbering 1 ... count) occupy no words in the file, so no bounds
        // check applies.
        if (values == ArrayValues::Counting) {
            present_.push_back(std::move(a));
            return;
        }
        // end is one past the last word. For shape {n, 3}, strides {3, 1} at offset o, extent is
        // (n - 1) * 3 + 2 + 1, so end is o + 3n.
        const std::uint64_t end = a.offset + a.extent();
        // Running past the state record throws. A geometry array past the first file is instead a
        // truncated file: the name is refused with a Parse error and not listed as present.
        if (home == ArrayHome::State && end > c_.state_words)
            throw InternalError("d3plot array reaches past the state record");
        if (home == ArrayHome::Geometry && end > first_words_) {
            refuse(name, make_error(ErrorKind::Parse, "d3plot truncated: " + std::string(name) +
                                                          " runs past the end of the first file"));
            return;
        }
        present_.push_back(std::move(a));
    }

    void state(std::string_view name, std::uint64_t offset, Dims shape, Dims strides) {
        add(name, ArrayHome::State, ArrayValues::Real, offset, shape, strides);
    }

    void refuse(std::string_view name, const Error& why) { refused_.emplace_back(documented(name), why); }
    void refuse(std::initializer_list<std::string_view> names, const Error& why) {
        for (std::string_view n : names) refuse(n, why);
    }

    // Both lists are ordered by each name's index in array_docs(), with stable_sort keeping
    // insertion order among equal keys. The lists are moved out, leaving the Catalogue empty.
    void finish(std::vector<NamedArray>& present, std::vector<std::pair<std::string_view, Error>>& refused) {
        auto order = [](std::string_view name) {
            const auto docs = array_docs();
            return static_cast<std::size_t>(array_doc(name) - docs.data());
        };
        std::stable_sort(present_.begin(), present_.end(),
                         [&](const NamedArray& a, const NamedArray& b) { return order(a.name) < order(b.name); });
        std::stable_sort(refused_.begin(), refused_.end(),
                         [&](const auto& a, const auto& b) { return order(a.first) < order(b.first); });
        present = std::move(present_);
        refused = std::move(refused_);
    }

private:
    static std::string_view documented(std::string_view name) {
        const ArrayDoc* doc = array_doc(name);
        if (!doc) throw InternalError("d3plot array name without documentation: " + std::string(name));
        return doc->name;
    }

    const ControlBlock& c_;
    std::uint64_t first_words_;
    std::vector<NamedArray> present_;
    std::vector<std::pair<std::string_view, Error>> refused_;
};

// When tens_digit of IDTDT / 10 or of IDTDT / 100 is 1, the solid, thick-shell and shell value
// layouts are refused as unknown.
bool has_tensors(const ControlBlock& c) { return tens_digit(c.idtdt / 10) == 1 || tens_digit(c.idtdt / 100) == 1; }

Error tensors_error(const ControlBlock& c, const char* kind) {
    return unsupported_layout("IDTDT", c.idtdt,
                              std::string("the places of plastic and thermal strain tensors among ") + kind +
                                  " values are not known");
}

Error count_error(const char* word, std::uint64_t value, const std::string& layout) {
    return unsupported_layout(word, static_cast<std::int64_t>(value), layout);
}

// Lists the settings that decide the expected value count, for the refusal messages of shells and
// thick shells.
std::string flags_text(const ControlBlock& c, const OutputFlags& f) {
    return "MAXINT " + std::to_string(c.maxint) + " (" + std::to_string(f.layers) + " layers), NEIPS " +
           std::to_string(f.neips) + ", IOSHL " + std::to_string(c.ioshl[0]) + "/" + std::to_string(c.ioshl[1]) +
           "/" + std::to_string(c.ioshl[2]) + "/" + std::to_string(c.ioshl[3]) + ", ISTRN " +
           std::to_string(f.strain ? 1 : 0);
}

// ---------------------------------------------------------------- states

void global_arrays(Catalogue& cat, const ControlBlock& c) {
    // The time is word 0 of each state: a scalar, not per entity.
    cat.add("timesteps", ArrayHome::State, ArrayValues::Real, 0, {}, {}, false);
    const char* energies[] = {"global_kinetic_energy", "global_internal_energy", "global_total_energy"};
    for (std::uint64_t k = 0; k < 3; ++k)
        if (c.nglbv > k) cat.add(energies[k], ArrayHome::State, ArrayValues::Real, 1 + k, {}, {}, false);
    // Global velocity takes words 4 to 6, so it needs NGLBV of at least 6.
    if (c.nglbv >= 6) cat.add("global_velocity", ArrayHome::State, ArrayValues::Real, 4, {3}, {1}, false);

    // Seven values per part follow the six of the model; rigid-wall values
    // may follow them.
    const std::uint64_t p = c.nmmat;
    const std::initializer_list<std::string_view> parts = {"part_internal_energy", "part_kinetic_energy",
                                                           "part_velocity", "part_mass", "part_hourglass_energy"};
    // Part values exist only with parts and more than the 6 model values.
    if (p == 0 || c.nglbv <= 6) return;
    // The part block needs 6 + 7 * NMMAT values, for example 76 for 10 parts. Fewer, or a product
    // that overflows, refuses all five part names.
    const CheckedSize needed = CheckedSize(p) * 7 + 6;
    if (!needed.ok() || c.nglbv < needed.value()) {
        cat.refuse(parts, count_error("NGLBV", c.nglbv,
                                      "fewer than the 6 + 7 x NMMAT = " +
                                          (needed.ok() ? std::to_string(needed.value()) : std::string("too many")) +
                                          " values of the model and its " + std::to_string(p) + " parts"));
        return;
    }
    // Offsets start at 7, after the time word and the 6 model values. With p = 10 the blocks are:
    // internal energy 7..16, kinetic 17..26, velocity 27..56, mass 57..66, hourglass 67..76.
    cat.state("part_internal_energy", 7, {p}, {1});
    cat.state("part_kinetic_energy", 7 + p, {p}, {1});
    cat.state("part_velocity", 7 + 2 * p, {p, 3}, {3, 1});
    cat.state("part_mass", 7 + 5 * p, {p}, {1});
    cat.state("part_hourglass_energy", 7 + 6 * p, {p}, {1});
}

// Node values, in the order the solver writes them; returns the word after them.
std::uint64_t node_arrays(Catalogue& cat, const ControlBlock& c) {
    const std::uint64_t n = c.numnp, cpn = c.coords_per_node;
    // Node values begin after the time word and the NGLBV global values.
    std::uint64_t at = 1 + c.nglbv;
    if (c.iu != 0) {
        cat.state("node_displacement", at, {n, cpn}, {cpn, 1});
        at += cpn * n;
    }
    // The last digit of IT picks the thermal layout: 1 is one temperature, 2 adds 3 heat fluxes (4
    // words per node), 3 has 3 temperatures and 3 fluxes (6 words per node).
    switch (last_digit(c.it)) {
        case 1:
            cat.state("node_temperature", at, {n}, {1});
            at += n;
            break;
        case 2:
            cat.state("node_temperature", at, {n}, {1});
            cat.state("node_heat_flux", at + n, {n, 3}, {3, 1});
            at += 4 * n;
            break;
        case 3:
            cat.state("node_temperature", at, {n, 3}, {3, 1});
            cat.state("node_heat_flux", at + 3 * n, {n, 3}, {3, 1});
            at += 6 * n;
            break;
        default: break;
    }
    // Mass scaling follows when the tens digit of IT is 1.
    if (tens_digit(c.it) == 1) {
        cat.state("node_mass_scaling", at, {n}, {1});
        at += n;
    }
    if (last_digit(c.idtdt) == 1) {
        cat.state("node_temperature_gradient", at, {n}, {1});
        at += n;
    }
    if (tens_digit(c.idtdt) == 1) {
        cat.state("node_residual_forces", at, {n, 3}, {3, 1});
        cat.state("node_residual_moments", at + 3 * n, {n, 3}, {3, 1});
        at += 6 * n;
    }
    if (c.iv != 0) {
        cat.state("node_velocity", at, {n, cpn}, {cpn, 1});
        at += cpn * n;
    }
    if (c.ia != 0) {
        cat.state("node_acceleration", at, {n, cpn}, {cpn, 1});
        at += cpn * n;
    }
    // The returned word is where the solid values begin.
    return at;
}

void solid_arrays(Catalogue& cat, const ControlBlock& c, const Result<OutputFlags>& flags, std::uint64_t at) {
    const std::uint64_t rows = c.nel8;
    if (rows == 0) return;
    // All solids' thermal words come as one block before the NV3D values, which is why base skips
    // rows * solid_extra.
    if (c.solid_extra > 0) cat.state("element_solid_thermal_data", at, {rows, c.solid_extra}, {c.solid_extra, 1});
    if (c.nv3d == 0) return;
    const std::uint64_t base = at + rows * c.solid_extra, nv = c.nv3d;
    const std::initializer_list<std::string_view> names = {
        "element_solid_stress", "element_solid_effective_plastic_strain", "element_solid_history_variables",
        "element_solid_strain"};
    // Flags that could not be derived refuse all four solid names with that same error.
    if (!flags) return cat.refuse(names, flags.error());
    const OutputFlags& f = flags.value();
    if (has_tensors(c)) return cat.refuse(names, tensors_error(c, "solid"));
    // A nonzero SOLENG, extended word 6, refuses the solid values.
    if (c.extended[6] != 0)
        return cat.refuse(names, unsupported_layout("SOLENG", c.extended[6],
                                                    "the place of the energy density among solid values is not known"));
    const std::uint64_t per = solid_values_per_point(f);
    // NV3D must hold a whole number of points of `per` values. For example, per 7 and NV3D 56 give
    // 8 points, while NV3D 50 is refused.
    if (per == 0 || nv % per != 0) {
        return cat.refuse(names, count_error("NV3D", nv,
                                             "not a whole number of integration points of " + std::to_string(per) +
                                                 " values: IOSHL " + std::to_string(c.ioshl[0]) + "/" +
                                                 std::to_string(c.ioshl[1]) + ", NEIPH " + std::to_string(f.neiph)));
    }
    // With ISTRN the 6 strains are counted among the NEIPH history values, so fewer than 6 is
    // refused.
    if (f.strain && f.neiph < 6) {
        return cat.refuse(names, count_error("NEIPH", f.neiph, "ISTRN 1 places 6 strains among the history values"));
    }
    // Each point holds 6 stresses if written, then the plastic strain if written, then the history
    // values, then the strains. history excludes the 6 strain slots.
    const std::uint64_t points = nv / per, stress = f.solid_stress ? 6 : 0, eps = f.solid_plastic_strain ? 1 : 0;
    const std::uint64_t history = f.neiph - (f.strain ? 6 : 0);
    // Strides step an element by NV3D and a point by per words. For example, stress 0 of element 2
    // at point 1 is at base + 2 * nv + per.
    if (f.solid_stress) cat.state("element_solid_stress", base, {rows, points, 6}, {nv, per, 1});
    if (eps) cat.state("element_solid_effective_plastic_strain", base + stress, {rows, points}, {nv, per});
    if (history > 0)
        cat.state("element_solid_history_variables", base + stress + eps, {rows, points, history}, {nv, per, 1});
    if (f.strain) cat.state("element_solid_strain", base + stress + eps + history, {rows, points, 6}, {nv, per, 1});
}

// The per-layer values of shells and thick shells: in each layer 6
// stresses, the plastic strain and NEIPS history values. Returns the words
// of all layers.
std::uint64_t layer_arrays(Catalogue& cat, const OutputFlags& f, std::uint64_t base, std::uint64_t rows,
                           std::uint64_t nv, std::string_view stress_name, std::string_view eps_name,
                           std::string_view history_name) {
    // Every layer holds stress + eps + NEIPS words, and the layers follow one another from base.
    const std::uint64_t m = f.layers, stress = f.stress ? 6 : 0, eps = f.plastic_strain ? 1 : 0;
    const std::uint64_t layer = stress + eps + f.neips;
    if (f.stress) cat.state(stress_name, base, {rows, m, 6}, {nv, layer, 1});
    if (eps) cat.state(eps_name, base + stress, {rows, m}, {nv, layer});
    if (f.neips > 0) cat.state(history_name, base + stress + eps, {rows, m, f.neips}, {nv, layer, 1});
    // For example, 3 layers of 6 + 1 + 2 values give 27 words.
    return m * layer;
}

void thick_shell_arrays(Catalogue& cat, const ControlBlock& c, const Result<OutputFlags>& flags,
                        std::uint64_t base) {
    const std::uint64_t rows = c.nelt, nv = c.nv3dt;
    if (rows == 0 || nv == 0) return;
    const std::initializer_list<std::string_view> names = {
        "element_tshell_stress", "element_tshell_effective_plastic_strain", "element_tshell_history_variables",
        "element_tshell_strain"};
    if (!flags) return cat.refuse(names, flags.error());
    const OutputFlags& f = flags.value();
    if (has_tensors(c)) return cat.refuse(names, tensors_error(c, "thick-shell"));
    if (c.extended[12] != 0)
        return cat.refuse(names, unsupported_layout("TSHENG", c.extended[12],
                                                    "the place of the energy density among thick-shell values is "
                                                    "not known"));
    // NV3DT must equal exactly the count the flags predict; otherwise the refusal lists those
    // flags.
    if (nv != thick_shell_values(f)) {
        return cat.refuse(names, count_error("NV3DT", nv,
                                             "expected " + std::to_string(thick_shell_values(f)) + " from " +
                                                 flags_text(c, f)));
    }
    const std::uint64_t layers = layer_arrays(cat, f, base, rows, nv, "element_tshell_stress",
                                              "element_tshell_effective_plastic_strain",
                                              "element_tshell_history_variables");
    // Two sets of 6 strains follow the layers, stepped 6 words apart.
    if (f.strain) cat.state("element_tshell_strain", base + layers, {rows, 2, 6}, {nv, 6, 1});
}

void beam_arrays(Catalogue& cat, const ControlBlock& c, std::uint64_t base) {
    const std::uint64_t rows = c.nel2, nv = c.nv1d, neipb = c.neipb;
    if (rows == 0 || nv == 0) return;
    const std::initializer_list<std::string_view> names = {
        "element_beam_axial_force",  "element_beam_shear_force",  "element_beam_bending_moment",
        "element_beam_torsion_moment", "element_beam_shear_stress", "element_beam_axial_stress",
        "element_beam_plastic_strain", "element_beam_axial_strain", "element_beam_history_vars"};
    // NV1D = 6 + 5 n + NEIPB (n + 3) for n integration points.
    const CheckedSize fixed = CheckedSize(6) + CheckedSize(neipb) * 3;
    // The count must be at least the fixed part and leave a multiple of 5 + NEIPB. For example,
    // NEIPB 2 and NV1D 40 give fixed 12 and (40 - 12) / 7 = 4 points, matching 6 + 5 * 4 + 2 * (4
    // + 3).
    if (!fixed.ok() || nv < fixed.value() || (nv - fixed.value()) % (5 + neipb) != 0) {
        return cat.refuse(names, count_error("NV1D", nv,
                                             "not 6 resultants and whole integration points of 5 values with NEIPB " +
                                                 std::to_string(neipb)));
    }
    const std::uint64_t points = (nv - fixed.value()) / (5 + neipb);
    // The 6 resultants take words 0 to 5 of each beam: axial force, 2 shear forces, 2 bending
    // moments, torsion.
    cat.state("element_beam_axial_force", base, {rows}, {nv});
    cat.state("element_beam_shear_force", base + 1, {rows, 2}, {nv, 1});
    cat.state("element_beam_bending_moment", base + 3, {rows, 2}, {nv, 1});
    cat.state("element_beam_torsion_moment", base + 5, {rows}, {nv});
    if (points > 0) {
        // Per integration point: axial stress, shear stresses rs and tr,
        // plastic strain, axial strain.
        cat.state("element_beam_axial_stress", base + 6, {rows, points}, {nv, 5});
        // The two shear stresses of a point are adjacent, at words 7 and 8 of its 5-word group.
        cat.state("element_beam_shear_stress", base + 7, {rows, points, 2}, {nv, 5, 1});
        cat.state("element_beam_plastic_strain", base + 9, {rows, points}, {nv, 5});
        cat.state("element_beam_axial_strain", base + 10, {rows, points}, {nv, 5});
    }
    // The history values come after the 5 * points words, as points + 3 groups of NEIPB values.
    if (neipb > 0)
        cat.state("element_beam_history_vars", base + 6 + 5 * points, {rows, points + 3, neipb}, {nv, neipb, 1});
}

void shell_arrays(Catalogue& cat, const ControlBlock& c, const Result<OutputFlags>& flags, std::uint64_t base) {
    const std::uint64_t rows = c.shells_with_values(), nv = c.nv2d;
    // Interface-force and FSIFOR files put per-segment values under NV2D, so no shell arrays are
    // offered for them.
    if (rows == 0 || nv == 0 || c.is_interface_force() || c.fsifor) return;
    const std::initializer_list<std::string_view> names = {
        "element_shell_stress",          "element_shell_effective_plastic_strain", "element_shell_history_vars",
        "element_shell_bending_moment",  "element_shell_shear_force",              "element_shell_normal_force",
        "element_shell_thickness",       "element_shell_unknown_variables",        "element_shell_strain",
        "element_shell_internal_energy"};
    if (!flags) return cat.refuse(names, flags.error());
    const OutputFlags& f = flags.value();
    if (has_tensors(c)) return cat.refuse(names, tensors_error(c, "shell"));
    // NV2D must match the count the flags predict exactly.
    if (nv != shell_values(f)) {
        return cat.refuse(names, count_error("NV2D", nv,
                                             "expected " + std::to_string(shell_values(f)) + " from " +
                                                 flags_text(c, f)));
    }
    // at moves past all layers to the element-level values.
    std::uint64_t at = base + layer_arrays(cat, f, base, rows, nv, "element_shell_stress",
                                           "element_shell_effective_plastic_strain", "element_shell_history_vars");
    // Forces take 8 words: 3 bending moments, 2 shear forces, 3 normal forces.
    if (f.forces) {
        cat.state("element_shell_bending_moment", at, {rows, 3}, {nv, 1});
        cat.state("element_shell_shear_force", at + 3, {rows, 2}, {nv, 1});
        cat.state("element_shell_normal_force", at + 5, {rows, 3}, {nv, 1});
        at += 8;
    }
    // Thickness and 2 element values come here; the internal energy comes later, after the
    // strains.
    if (f.thickness_energy) {
        cat.state("element_shell_thickness", at, {rows}, {nv});
        cat.state("element_shell_unknown_variables", at + 1, {rows, 2}, {nv, 1});
        at += 3;
    }
    // The strains come between the element values and the internal energy.
    if (f.strain) {
        cat.state("element_shell_strain", at, {rows, 2, 6}, {nv, 6, 1});
        at += 12;
    }
    if (f.thickness_energy) cat.state("element_shell_internal_energy", at, {rows}, {nv});
}

void deletion_arrays(Catalogue& cat, const ControlBlock& c, std::uint64_t at) {
    // MAXINT selects whether deletion words follow per node, per element, or not at all.
    switch (deletion_of(c.maxint)) {
        case Deletion::None: return;
        case Deletion::Nodes: return cat.state("node_is_alive", at, {c.numnp}, {1});
        case Deletion::Elements:
            // Solids, thick shells, shells, then beams: the solver's order,
            // which is not the order of the element blocks.
            if (c.nel8) cat.state("element_solid_is_alive", at, {c.nel8}, {1});
            // Each offset skips the counts written before it. With NEL8 100, NELT 0 and NEL4 50,
            // shells start at at + 100 and beams at at + 150.
            if (c.nelt) cat.state("element_tshell_is_alive", at + c.nel8, {c.nelt}, {1});
            if (c.nel4) cat.state("element_shell_is_alive", at + c.nel8 + c.nelt, {c.nel4}, {1});
            if (c.nel2) cat.state("element_beam_is_alive", at + c.nel8 + c.nelt + c.nel4, {c.nel2}, {1});
            return;
    }
}

// SPH particles, after the deletion words: per particle a deletion word,
// then each quantity its flag word counts (the flag section after the
// control block: its length L, then the counts of radius, pressure, stress,
// plastic strain, density, internal energy, neighbours, strain and mass,
// then the history values when L is not 10).
void sph_arrays(Catalogue& cat, const ControlBlock& c, FileView first, std::uint64_t at) {
    // per is the number of words each particle occupies in a state.
    const std::uint64_t n = c.nmsph, per = c.sph_values_per_node;
    if (n == 0) return;
    const Words w(first, c.word_size);
    const std::uint64_t f = c.sph_flags_start;
    // The first flag word is the section length L.
    const std::int64_t length = w.integer(f);
    struct Field {
        const char* name;
        std::uint64_t width;
    };
    const Field fields[9] = {{"sph_radius", 1}, {"sph_pressure", 1}, {"sph_stress", 6},
                             {"sph_effective_plastic_strain", 1}, {"sph_density", 1}, {"sph_internal_energy", 1},
                             {"sph_n_neighbors", 1}, {"sph_strain", 6}, {"sph_mass", 1}};
    const std::initializer_list<std::string_view> names = {
        "sph_is_alive", "sph_radius", "sph_pressure", "sph_stress", "sph_effective_plastic_strain", "sph_density",
        "sph_internal_energy", "sph_n_neighbors", "sph_strain", "sph_mass", "sph_history_vars"};
    // Each flag is 0 or its quantity's width: any other count would leave the
    // places of the quantities after it open.
    std::uint64_t offset = 1;
    // Flags are checked in order, and offset adds their widths after the deletion word at 1.
    for (std::size_t k = 0; k < 9; ++k) {
        const std::int64_t flag = w.integer(f + 1 + k);
        if (flag != 0 && flag != static_cast<std::int64_t>(fields[k].width)) {
            return cat.refuse(names, unsupported_layout("ISPHFG(" + std::to_string(k + 2) + ")", flag,
                                                        "expected 0 or " + std::to_string(fields[k].width)));
        }
        offset += static_cast<std::uint64_t>(flag);
    }
    // History values are counted at word f + 10 only when L is not 10.
    const std::uint64_t history = length != 10 ? w.clamped(f + 10) : 0;
    // The flags must account for every word per particle. For example, radius, pressure and stress
    // flags of 1, 1 and 6, with L = 10, give 9, which must equal sph_values_per_node.
    if (offset + history != per) {
        return cat.refuse(names, count_error("NMSPH", n, "the SPH flags make " + std::to_string(offset + history) +
                                                             " values per particle, the state size " +
                                                             std::to_string(per)));
    }
    // Particles are per words apart in every SPH array.
    cat.state("sph_is_alive", at, {n}, {per});
    offset = 1;
    for (std::size_t k = 0; k < 9; ++k) {
        // The first pass left only 0, 1 or 6 here, so the cast and the width tests are exact.
        const auto flag = static_cast<std::uint64_t>(w.integer(f + 1 + k));
        if (flag == 1) cat.state(fields[k].name, at + offset, {n}, {per});
        if (flag == 6) cat.state(fields[k].name, at + offset, {n, 6}, {per, 1});
        offset += flag;
    }
    if (history > 0) cat.state("sph_history_vars", at + offset, {n, history}, {per, 1});
}

// Rigid bodies (NDIM 8), last in the state record: per body 24 values.
void rigid_body_arrays(Catalogue& cat, const ControlBlock& c, std::uint64_t at) {
    // r bodies of 24 state values each.
    const std::uint64_t r = c.rigid_bodies;
    if (r == 0) return;
    const std::initializer_list<std::string_view> names = {
        "rigid_body_coordinates", "rigid_body_rotation_matrix", "rigid_body_velocity",
        "rigid_body_rotational_velocity", "rigid_body_acceleration", "rigid_body_rotational_acceleration"};
    // NDIM 9 refuses all six rigid-body names.
    if (c.ndim == 9) {
        return cat.refuse(names, unsupported_layout("NDIM", c.ndim,
                                                    "the places of the 12 reduced rigid-body values are not known"));
    }
    // The 24 values per body: coordinates 3, rotation matrix 9, velocity 3, rotational velocity 3,
    // acceleration 3, rotational acceleration 3.
    cat.state("rigid_body_coordinates", at, {r, 3}, {24, 1});
    cat.state("rigid_body_rotation_matrix", at + 3, {r, 9}, {24, 1});
    cat.state("rigid_body_velocity", at + 12, {r, 3}, {24, 1});
    cat.state("rigid_body_rotational_velocity", at + 15, {r, 3}, {24, 1});
    cat.state("rigid_body_acceleration", at + 18, {r, 3}, {24, 1});
    cat.state("rigid_body_rotational_acceleration", at + 21, {r, 3}, {24, 1});
}

// The rigid-body section of the geometry: per body its part, its node count
// and nodes, its active-node count and active nodes. The records differ in
// length, so each body's place is listed.
void rigid_body_geometry(Catalogue& cat, const ControlBlock& c, FileView first) {
    const std::uint64_t r = c.rigid_bodies;
    // The geometry section is read only for NDIM 8 or 9.
    if (r == 0 || (c.ndim != 8 && c.ndim != 9)) return;
    const Words w(first, c.word_size);
    std::vector<std::uint64_t> parts, counts, active;
    // Positions are relative to rigid_bodies_start.
    std::uint64_t at = 1;  // after the count word
    for (std::uint64_t b = 0; b < r; ++b) {
        const std::uint64_t record = c.rigid_bodies_start + at;
        // Stopping when a count word lies beyond the file leaves active short, which refuses the
        // section below.
        if (!w.holds(record + 1)) break;
        parts.push_back(at);
        counts.push_back(at + 1);
        // Skips the part word, the count word and that many node words. With 4 nodes, at goes from
        // 1 to 7, where the active-node count stands.
        at += 2 + w.clamped(record + 1);
        if (!w.holds(c.rigid_bodies_start + at)) break;
        active.push_back(at);
        at += 1 + w.clamped(c.rigid_bodies_start + at);
    }
    // Unless every body was located, all three names are refused together.
    if (active.size() != r) {
        cat.refuse({"rigid_body_part_index", "rigid_body_n_nodes", "rigid_body_n_active_nodes"},
                   make_error(ErrorKind::Parse, "d3plot truncated: the rigid-body section runs past the end of the "
                                                "first file"));
        return;
    }
    const auto listed = [&](std::string_view name, ArrayValues v, std::vector<std::uint64_t> positions) {
        // Each array uses per-body positions instead of a fixed stride; extent measures it by the
        // last position.
        cat.add(name, ArrayHome::Geometry, v, c.rigid_bodies_start, {r}, {1}, true, 0, std::move(positions));
    };
    listed("rigid_body_part_index", ArrayValues::Index, std::move(parts));
    listed("rigid_body_n_nodes", ArrayValues::Integer, std::move(counts));
    listed("rigid_body_n_active_nodes", ArrayValues::Integer, std::move(active));
}

// ---------------------------------------------------------------- geometry

void geometry_arrays(Catalogue& cat, const ControlBlock& c, FileView first) {
    const auto geo = [&](std::string_view name, ArrayValues v, std::uint64_t offset, Dims shape, Dims strides) {
        cat.add(name, ArrayHome::Geometry, v, offset, shape, strides);
    };
    const std::uint64_t cpn = c.coords_per_node;
    // Coordinates take coords_per_node words per node.
    geo("node_coordinates", ArrayValues::Real, c.geometry_start, {c.numnp, cpn}, {cpn, 1});
    // Solid and thick-shell records are 9 words (8 nodes, part), beam records 6 (5 words, part),
    // shell records 5 (4 nodes, part).
    geo("element_solid_node_indexes", ArrayValues::Index, c.solids_start, {c.nel8, 8}, {9, 1});
    geo("element_solid_part_indexes", ArrayValues::Index, c.solids_start + 8, {c.nel8}, {9});
    geo("element_tshell_node_indexes", ArrayValues::Index, c.thick_shells_start, {c.nelt, 8}, {9, 1});
    geo("element_tshell_part_indexes", ArrayValues::Index, c.thick_shells_start + 8, {c.nelt}, {9});
    geo("element_beam_node_indexes", ArrayValues::Index, c.beams_start, {c.nel2, 5}, {6, 1});
    geo("element_beam_part_indexes", ArrayValues::Index, c.beams_start + 5, {c.nel2}, {6});
    geo("element_shell_node_indexes", ArrayValues::Index, c.shells_start, {c.nel4, 4}, {5, 1});
    geo("element_shell_part_indexes", ArrayValues::Index, c.shells_start + 4, {c.nel4}, {5});

    // User numbering: node, solid, beam, shell, thick-shell and part ids,
    // then the parts in input order and their cross references.
    const std::pair<std::string_view, std::uint64_t> ids[] = {
        {"node_ids", c.numnp},          {"element_solid_ids", c.nel8}, {"element_beam_ids", c.nel2},
        {"element_shell_ids", c.nel4},  {"element_tshell_ids", c.nelt}, {"part_ids", c.nmmat},
        {"part_ids_unordered", c.nmmat}, {"part_ids_cross_references", c.nmmat}};
    if (c.narbs == 0) {
        // Without stored ids, only the first six id arrays are offered, as counting 1 ... count;
        // the unordered parts and cross references are not.
        for (std::size_t k = 0; k < 6; ++k) geo(ids[k].first, ArrayValues::Counting, 0, {ids[k].second}, {1});
    } else {
        const Words w(first, c.word_size);
        // The numbering header is 16 words when its first word is negative, else 10, the same rule
        // user_ids applies.
        std::uint64_t at = c.numbering_start + (w.integer(c.numbering_start) < 0 ? 16 : 10);
        const std::uint64_t end = c.numbering_start + c.narbs;
        for (const auto& [name, count] : ids) {
            // An id block must end within NARBS words. A refused block still advances at by its
            // count, so later blocks keep their places.
            if (at + count > end) {
                cat.refuse(name, count_error("NARBS", c.narbs, "the user numbering ends before " + std::string(name)));
            } else {
                geo(name, ArrayValues::Integer, at, {count}, {1});
            }
            at += count;
        }
    }
    rigid_body_geometry(cat, c, first);
    if (c.nmsph > 0) {
        // SPH node records are 2 words: the node index, then the material index.
        geo("sph_node_indexes", ArrayValues::Index, c.sph_nodes_start, {c.nmsph}, {2});
        geo("sph_node_material_index", ArrayValues::Index, c.sph_nodes_start + 1, {c.nmsph}, {2});
    }
    // Part material types are offered only for NDIM 5 or 7, two words into their section.
    if (c.ndim == 5 || c.ndim == 7)
        geo("part_material_type", ArrayValues::Integer, c.material_types_start + 2, {c.nmmat}, {1});
    // Each title record is kRecordWords long: an id word, then kTextWords of text.
    if (auto titles = find_part_titles(c, first)) {
        geo("part_titles_ids", ArrayValues::Integer, titles->first, {titles->count}, {PartTitles::kRecordWords});
        cat.add("part_titles", ArrayHome::Geometry, ArrayValues::Text, titles->first + 1, {titles->count},
                {PartTitles::kRecordWords}, true, PartTitles::kTextWords);
    }
}

}  // namespace

// The product of the dimensions, 1 for a scalar's empty shape.
std::uint64_t NamedArray::size() const {
    std::uint64_t n = 1;
    for (std::uint64_t d : shape) n *= d;
    return n;
}

std::uint64_t NamedArray::extent() const {
    std::uint64_t last = 0;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        // A zero dimension gives extent 0, so an empty array never fails a bounds check.
        if (shape[k] == 0) return 0;
        // With listed positions, the first dimension's reach is the last position, not a stride
        // times a count.
        if (k == 0 && !positions.empty()) {
            last += positions.back();
            continue;
        }
        last += (shape[k] - 1) * strides[k];
    }
    // The last element takes 1 word, or text_words for text.
    return last + (values == ArrayValues::Text ? text_words : 1);
}

NamedArrays NamedArrays::build(const ControlBlock& c, FileView first) {
    Catalogue cat(c, first);
    // The flags are derived once; every element block that needs them gets the same result or
    // error.
    const Result<OutputFlags> flags = output_flags(c);
    global_arrays(cat, c);
    const std::uint64_t node_end = node_arrays(cat, c);
    solid_arrays(cat, c, flags, node_end);
    // Each solid takes solid_extra + NV3D words, then thick shells follow.
    const std::uint64_t thick = node_end + c.nel8 * (c.solid_extra + c.nv3d);
    thick_shell_arrays(cat, c, flags, thick);
    const std::uint64_t beams = thick + c.nelt * c.nv3dt;
    beam_arrays(cat, c, beams);
    const std::uint64_t shells = beams + c.nel2 * c.nv1d;
    shell_arrays(cat, c, flags, shells);
    // Shells end the element values; deletion words, if any, come next.
    const std::uint64_t elements_end = shells + c.shells_with_values() * c.nv2d;
    deletion_arrays(cat, c, elements_end);
    std::uint64_t deletion_words = 0;
    if (deletion_of(c.maxint) == Deletion::Nodes) deletion_words = c.numnp;
    // The word count matches what deletion_arrays lists for each mode.
    if (deletion_of(c.maxint) == Deletion::Elements) deletion_words = c.nel8 + c.nelt + c.nel2 + c.nel4;
    const std::uint64_t sph = elements_end + deletion_words;
    sph_arrays(cat, c, first, sph);
    // Then the airbags' values, the road surfaces' (6 each) and the rigid bodies'.
    std::uint64_t rigid = sph + c.nmsph * c.sph_values_per_node + 6 * c.road_surfaces;
    // Airbag and particle values are skipped only when the file has airbags.
    if (c.has_airbags) rigid += c.airbags * c.airbag_values + c.particles * c.particle_values;
    rigid_body_arrays(cat, c, rigid);
    // Geometry arrays are listed last; finish reorders everything by documentation order.
    geometry_arrays(cat, c, first);

    NamedArrays out;
    cat.finish(out.present_, out.refused_);
    return out;
}

const NamedArray* NamedArrays::find(std::string_view name) const {
    // A linear search over present_; names are unique documentation names.
    for (const NamedArray& a : present_)
        if (a.name == name) return &a;
    return nullptr;
}

Error NamedArrays::missing(std::string_view name) const {
    // A refused name returns its stored reason, a documented but absent name a NotFound error, and
    // any other name an unknown-name error.
    for (const auto& [refused, why] : refused_)
        if (refused == name) return why;
    if (array_doc(name)) return make_error(ErrorKind::NotFound, std::string(name) + " is not present in this d3plot");
    return make_error(ErrorKind::NotFound, "unknown d3plot array name '" + std::string(name) + "'");
}

}  // namespace morvik::d3plot
