#include "results/d3plot/writer_layout.hpp"

#include <cstring>

#include "results/d3plot/named_arrays.hpp"
#include "results/d3plot/numbering.hpp"
#include "results/d3plot/output_flags.hpp"

namespace morvik::d3plot {

namespace {

constexpr std::int64_t kIoshlOn = 1000;
constexpr std::int64_t kIoshlSolidsOnly = 999;

using Shape = std::vector<std::uint64_t>;

std::string shape_text(const Shape& s) {
    std::string t = "(";
    for (std::size_t k = 0; k < s.size(); ++k) t += (k ? ", " : "") + std::to_string(s[k]);
    return t + (s.size() == 1 ? ",)" : ")");
}

// One value of the layout and where it came from, so that a second source
// that disagrees can name both.
template <class T>
class Setting {
public:
    Result<void> require(T value, const std::string& origin) {
        if (value_ && *value_ != value) {
            return make_error(ErrorKind::Usage, origin + " makes " + text(value) + " but " + origin_ + " makes " +
                                                    text(*value_));
        }
        if (!value_) {
            value_ = value;
            origin_ = origin;
        }
        return {};
    }
    std::optional<T> get() const { return value_; }
    T value_or(T other) const { return value_.value_or(other); }

private:
    static std::string text(std::uint64_t v) { return std::to_string(v); }
    static std::string text(bool v) { return v ? "1" : "0"; }
    static std::string text(Deletion v) {
        switch (v) {
            case Deletion::None: return "no deletion words";
            case Deletion::Nodes: return "deletion words per node";
            case Deletion::Elements: return "deletion words per element";
        }
        return "";
    }
    std::optional<T> value_;
    std::string origin_;
};

struct Composer {
    const WriterContents& in;
    Setting<std::uint64_t> layers, neips, neipb, solid_points, beam_points;
    Setting<bool> strain;
    Setting<Deletion> deletion;

    bool has(std::string_view name) const { return in.arrays.count(std::string(name)) != 0; }
    const Shape* shape(std::string_view name) const {
        auto it = in.arrays.find(name);
        return it == in.arrays.end() ? nullptr : &it->second;
    }
    bool any(std::initializer_list<std::string_view> names) const {
        for (std::string_view n : names)
            if (has(n)) return true;
        return false;
    }

    // The dimension `axis` of a named array's shape, when it is given.
    Result<void> from_axis(Setting<std::uint64_t>& setting, std::string_view name, std::size_t axis,
                           const std::string& what) {
        const Shape* s = shape(name);
        if (!s) return {};
        if (s->size() <= axis)
            return make_error(ErrorKind::Usage, std::string(name) + " of shape " + shape_text(*s) + " has no " + what);
        return setting.require((*s)[axis], std::string(name) + " (" + what + ")");
    }
};

#define MORVIK_TRY(expr)                                   \
    do {                                                   \
        if (Result<void> r_ = (expr); !r_) return std::move(r_).error(); \
    } while (false)

const std::initializer_list<std::string_view> kShellValueNames = {
    "element_shell_stress",         "element_shell_effective_plastic_strain", "element_shell_history_vars",
    "element_shell_bending_moment", "element_shell_shear_force",              "element_shell_normal_force",
    "element_shell_thickness",      "element_shell_unknown_variables",        "element_shell_strain",
    "element_shell_internal_energy"};
const std::initializer_list<std::string_view> kThickShellValueNames = {
    "element_tshell_stress", "element_tshell_effective_plastic_strain", "element_tshell_history_variables",
    "element_tshell_strain"};
const std::initializer_list<std::string_view> kSolidValueNames = {
    "element_solid_stress", "element_solid_effective_plastic_strain", "element_solid_history_variables",
    "element_solid_strain"};
const std::initializer_list<std::string_view> kBeamValueNames = {
    "element_beam_axial_force",  "element_beam_shear_force",  "element_beam_bending_moment",
    "element_beam_torsion_moment", "element_beam_shear_stress", "element_beam_axial_stress",
    "element_beam_plastic_strain", "element_beam_axial_strain", "element_beam_history_vars"};
const std::initializer_list<std::string_view> kPartNames = {
    "part_internal_energy", "part_kinetic_energy", "part_velocity", "part_mass", "part_hourglass_energy"};
const std::initializer_list<std::string_view> kElementDeletionNames = {
    "element_solid_is_alive", "element_tshell_is_alive", "element_shell_is_alive", "element_beam_is_alive"};

Error mixed_error(const char* kind) {
    return make_error(ErrorKind::Usage, std::string("raw ") + kind +
                                            " results cannot be written with named element arrays: give the values "
                                            "by name, or all of them as raw blocks");
}

// The flags of a writer given raw blocks and no declaration, as earlier
// versions wrote them: MAXINT 1, and each kind's IOSHL(1) and IOSHL(2)
// announcing as many standard values as its count holds, the rest history.
void legacy_flags(std::uint64_t nv3d, std::uint64_t nv2d, std::array<std::int64_t, 4>& ioshl, std::uint64_t& neiph,
                  std::uint64_t& neips) {
    const std::uint64_t from[2] = {6, 7};
    const std::uint64_t width[2] = {6, 1};
    std::uint64_t solid_standard = 0, shell_standard = 0;
    for (std::size_t k = 0; k < 2; ++k) {
        const bool shell = nv2d >= from[k], solid = nv3d >= from[k];
        if (nv2d > 0 && nv3d > 0) {
            ioshl[k] = shell && solid ? kIoshlOn : (solid ? kIoshlSolidsOnly : 0);
        } else {
            ioshl[k] = shell || solid ? kIoshlOn : 0;
        }
        if (ioshl[k] == kIoshlOn) shell_standard += width[k];
        if (ioshl[k] != 0) solid_standard += width[k];
    }
    neips = nv2d > 0 ? nv2d - shell_standard : 0;
    neiph = nv3d > 0 ? nv3d - solid_standard : 0;
}

}  // namespace

Result<WrittenLayout> compose_layout(const WriterContents& in) {
    Composer k{in};
    const DeclaredLayout& d = in.declared;
    const bool named_elements = k.any(kShellValueNames) || k.any(kThickShellValueNames) ||
                                k.any(kSolidValueNames) || k.any(kBeamValueNames);
    if (named_elements && in.raw_solid_values) return mixed_error("solid");
    if (named_elements && in.raw_shell_values) return mixed_error("shell");

    // ---- layers, history counts, integration points, strains
    if (d.maxint) MORVIK_TRY(k.layers.require(layers_of(*d.maxint), "MAXINT " + std::to_string(*d.maxint)));
    if (d.neips) MORVIK_TRY(k.neips.require(*d.neips, "NEIPS " + std::to_string(*d.neips)));
    if (d.neipb) MORVIK_TRY(k.neipb.require(*d.neipb, "NEIPB " + std::to_string(*d.neipb)));
    if (d.istrn) MORVIK_TRY(k.strain.require(*d.istrn, std::string("ISTRN ") + (*d.istrn ? "1" : "0")));
    for (std::string_view n : {"element_shell_stress", "element_shell_effective_plastic_strain",
                               "element_shell_history_vars", "element_tshell_stress",
                               "element_tshell_effective_plastic_strain", "element_tshell_history_variables"})
        MORVIK_TRY(k.from_axis(k.layers, n, 1, "layers"));
    MORVIK_TRY(k.from_axis(k.neips, "element_shell_history_vars", 2, "history values per layer"));
    MORVIK_TRY(k.from_axis(k.neips, "element_tshell_history_variables", 2, "history values per layer"));
    for (std::string_view n : kSolidValueNames) MORVIK_TRY(k.from_axis(k.solid_points, n, 1, "integration points"));
    for (std::string_view n : {"element_beam_shear_stress", "element_beam_axial_stress", "element_beam_plastic_strain",
                               "element_beam_axial_strain"})
        MORVIK_TRY(k.from_axis(k.beam_points, n, 1, "integration points"));
    MORVIK_TRY(k.from_axis(k.neipb, "element_beam_history_vars", 2, "history values per point"));
    if (const Shape* s = k.shape("element_beam_history_vars"); s && s->size() == 3) {
        if ((*s)[1] < 3)
            return make_error(ErrorKind::Usage, "element_beam_history_vars of shape " + shape_text(*s) +
                                                    " needs the integration points and 3 more on its second axis");
        MORVIK_TRY(k.beam_points.require((*s)[1] - 3, "element_beam_history_vars (integration points + 3)"));
    }
    for (std::string_view n : {"element_shell_strain", "element_tshell_strain", "element_solid_strain"})
        if (k.has(n)) MORVIK_TRY(k.strain.require(true, std::string(n)));
    if (k.has("node_is_alive")) MORVIK_TRY(k.deletion.require(Deletion::Nodes, "node_is_alive"));
    for (std::string_view n : kElementDeletionNames)
        if (k.has(n)) MORVIK_TRY(k.deletion.require(Deletion::Elements, std::string(n)));
    if (d.maxint) MORVIK_TRY(k.deletion.require(deletion_of(*d.maxint), "MAXINT " + std::to_string(*d.maxint)));

    // ---- output flags
    const bool shell_stress = k.any({"element_shell_stress", "element_tshell_stress"});
    const bool shell_eps = k.any({"element_shell_effective_plastic_strain", "element_tshell_effective_plastic_strain"});
    std::array<std::int64_t, 4> ioshl{};
    ioshl[0] = shell_stress ? kIoshlOn : (k.has("element_solid_stress") ? kIoshlSolidsOnly : 0);
    ioshl[1] = shell_eps ? kIoshlOn : (k.has("element_solid_effective_plastic_strain") ? kIoshlSolidsOnly : 0);
    ioshl[2] = k.any({"element_shell_bending_moment", "element_shell_shear_force", "element_shell_normal_force"})
                   ? kIoshlOn : 0;
    ioshl[3] = k.any({"element_shell_thickness", "element_shell_unknown_variables", "element_shell_internal_energy"})
                   ? kIoshlOn : 0;
    if (d.ioshl) {
        const char* needs[4][2] = {{"element_shell_stress", "element_solid_stress"},
                                   {"element_shell_effective_plastic_strain", "element_solid_effective_plastic_strain"},
                                   {"element_shell_bending_moment", nullptr},
                                   {"element_shell_thickness", nullptr}};
        for (std::size_t i = 0; i < 4; ++i) {
            const std::int64_t v = (*d.ioshl)[i];
            if (v != 0 && v != kIoshlSolidsOnly && v != kIoshlOn)
                return unsupported_layout("IOSHL(" + std::to_string(i + 1) + ")", v, "expected 0, 999 or 1000");
            const bool shells_need = ioshl[i] == kIoshlOn, solids_need = ioshl[i] != 0;
            if ((shells_need && v != kIoshlOn) || (solids_need && v == 0)) {
                return make_error(ErrorKind::Usage, "IOSHL(" + std::to_string(i + 1) + ") " + std::to_string(v) +
                                                        " is declared but the arrays given need " +
                                                        std::to_string(ioshl[i]) + " (" +
                                                        (shells_need ? needs[i][0] : needs[i][1]) + " and the like)");
            }
            ioshl[i] = v;
        }
    }

    // MAXINT = -layers announces node deletion words, so it needs a layer:
    // one that no array gives holds no values unless a flag asks for some.
    const Deletion deletion = k.deletion.value_or(Deletion::None);
    if (deletion == Deletion::Nodes && k.layers.value_or(0) == 0) {
        if (k.layers.get())
            return make_error(ErrorKind::Usage, "node deletion words need MAXINT of -1 or less: at least one layer");
        MORVIK_TRY(k.layers.require(1, "node deletion words (MAXINT -1)"));
    }

    OutputFlags f;
    f.layers = k.layers.value_or(0);
    f.stress = ioshl[0] == kIoshlOn;
    f.plastic_strain = ioshl[1] == kIoshlOn;
    f.forces = ioshl[2] == kIoshlOn;
    f.thickness_energy = ioshl[3] == kIoshlOn;
    f.solid_stress = ioshl[0] != 0;
    f.solid_plastic_strain = ioshl[1] != 0;
    f.neips = k.neips.value_or(0);
    f.neipb = k.neipb.value_or(0);
    f.strain = k.strain.value_or(false);
    std::uint64_t solid_history = 0;
    if (const Shape* s = k.shape("element_solid_history_variables"); s && s->size() == 3) solid_history = (*s)[2];
    f.neiph = solid_history + (f.strain && in.solids > 0 && k.any(kSolidValueNames) ? 6 : 0);
    if (d.neiph) {
        if (k.any(kSolidValueNames) && *d.neiph != f.neiph) {
            return make_error(ErrorKind::Usage, "NEIPH " + std::to_string(*d.neiph) +
                                                    " is declared but the solid arrays make " +
                                                    std::to_string(f.neiph) + " (history values, and 6 strains with ISTRN 1)");
        }
        f.neiph = *d.neiph;
    }

    // ---- values per element
    std::uint64_t nv3d = 0, nv3dt = 0, nv1d = 0, nv2d = 0;
    const bool declared = d.maxint || d.neiph || d.neips || d.neipb || d.ioshl || d.istrn;
    if (in.raw_solid_values || in.raw_shell_values) {
        nv3d = in.raw_solid_values.value_or(0);
        nv2d = in.raw_shell_values.value_or(0);
        if (!declared) {
            legacy_flags(nv3d, nv2d, ioshl, f.neiph, f.neips);
            f.layers = 1;
        } else {
            f.neiph = d.neiph.value_or(f.neiph);
            if (nv2d > 0 && nv2d != shell_values(f))
                return make_error(ErrorKind::Usage, "shell results hold " + std::to_string(nv2d) +
                                                        " values per shell but the declared layout makes " +
                                                        std::to_string(shell_values(f)));
            const std::uint64_t per = solid_values_per_point(f);
            if (nv3d > 0 && (per == 0 || nv3d % per != 0))
                return make_error(ErrorKind::Usage, "solid results hold " + std::to_string(nv3d) +
                                                        " values per solid, not a whole number of integration "
                                                        "points of " + std::to_string(per) +
                                                        " values in the declared layout");
        }
    }
    if (in.solids > 0 && k.any(kSolidValueNames)) nv3d = solid_values_per_point(f) * k.solid_points.value_or(1);
    if (in.thick_shells > 0 && k.any(kThickShellValueNames)) nv3dt = thick_shell_values(f);
    if (in.beams > 0 && k.any(kBeamValueNames)) nv1d = beam_values(k.beam_points.value_or(0), f.neipb);
    if (in.shells > 0 && k.any(kShellValueNames)) nv2d = shell_values(f);

    // ---- global and part values
    std::uint64_t nglbv = 0;
    if (k.any(kPartNames)) {
        nglbv = 6 + 7 * in.parts;
    } else if (k.has("global_velocity")) {
        nglbv = 6;
    } else if (k.has("global_total_energy")) {
        nglbv = 3;
    } else if (k.has("global_internal_energy")) {
        nglbv = 2;
    } else if (k.has("global_kinetic_energy")) {
        nglbv = 1;
    }

    // ---- node values
    std::int64_t it = 0, idtdt = 0;
    if (const Shape* t = k.shape("node_temperature")) {
        const bool three = t->size() == 2;
        if (three && !k.has("node_heat_flux"))
            return make_error(ErrorKind::Usage,
                              "node_temperature with 3 values per node is written with node_heat_flux (IT 3)");
        it = three ? 3 : (k.has("node_heat_flux") ? 2 : 1);
    } else if (k.has("node_heat_flux")) {
        return make_error(ErrorKind::Usage, "node_heat_flux is written with node_temperature");
    }
    if (k.has("node_mass_scaling")) it += 10;
    if (k.has("node_temperature_gradient")) idtdt += 1;
    if (k.any({"node_residual_forces", "node_residual_moments"})) idtdt += 10;
    if (f.strain) idtdt += 10'000;

    // ---- extended words
    std::int64_t nt3d = 0;
    if (const Shape* s = k.shape("element_solid_thermal_data"); s && s->size() == 2) nt3d = static_cast<std::int64_t>((*s)[1]);

    const std::int64_t maxint = maxint_word(f.layers, deletion);
    for (std::uint64_t v : {in.nodes, in.solids, in.thick_shells, in.beams, in.shells, in.parts, nv3d, nv3dt, nv1d,
                            nv2d, nglbv, f.neiph, f.neips, f.neipb, in.numbering_words, f.layers + 10'000}) {
        if (v > kMaxWord)
            return make_error(ErrorKind::Overflow,
                              "a count of " + std::to_string(v) + " does not fit a 32-bit control word");
    }

    WrittenLayout out;
    auto& w = out.words;
    const auto i64 = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
    w[11] = 1;  // FILETYPE: d3plot
    w[15] = in.rigid_shells ? 5 : 4;  // NDIM: three dimensions, connectivity unpacked (5: material types follow)
    w[16] = i64(in.nodes);
    w[17] = 6;  // ICODE
    w[18] = i64(nglbv);
    w[19] = it;
    w[20] = 1;  // IU
    w[21] = in.velocities ? 1 : 0;
    w[22] = in.accelerations ? 1 : 0;
    w[23] = i64(in.solids);
    w[24] = i64(in.part_counts[0]);
    w[27] = i64(nv3d);
    w[28] = i64(in.beams);
    w[29] = i64(in.part_counts[2]);
    w[30] = i64(nv1d);
    w[31] = i64(in.shells);
    w[32] = i64(in.part_counts[3]);
    w[33] = i64(nv2d);
    w[34] = i64(f.neiph);
    w[35] = i64(f.neips);
    w[36] = maxint;
    w[39] = i64(in.numbering_words);
    w[40] = i64(in.thick_shells);
    w[41] = i64(in.part_counts[1]);
    w[42] = i64(nv3dt);
    for (std::size_t i = 0; i < 4; ++i) w[43 + i] = ioshl[i];
    w[51] = i64(in.parts);
    w[56] = idtdt;
    if (nt3d != 0 || f.neipb != 0) {
        // The solver writes the extended block whole: 64 words.
        out.extended.assign(64, 0);
        out.extended[1] = nt3d;
        out.extended[3] = i64(f.neipb);
        w[57] = 64;  // EXTRA
    }

    // Decode the words as a reader would. The layout scan reads no word past
    // the control block and the material section, which is all this holds.
    const unsigned ws = in.word_size;
    std::vector<char> head;
    auto put = [&](std::int64_t v) {
        if (ws == 8) {
            head.insert(head.end(), reinterpret_cast<const char*>(&v), reinterpret_cast<const char*>(&v) + 8);
        } else {
            const auto v4 = static_cast<std::int32_t>(v);
            head.insert(head.end(), reinterpret_cast<const char*>(&v4), reinterpret_cast<const char*>(&v4) + 4);
        }
    };
    for (std::int64_t v : w) put(v);
    for (std::int64_t v : out.extended) put(v);
    if (in.rigid_shells) {
        put(i64(*in.rigid_shells));
        put(i64(in.parts));
    }
    auto control = read_control_block(FileView{head.data(), head.size()});
    if (!control) throw InternalError("the writer's control block does not decode: " + control.error().message);
    out.control = control.value();

    // Every named array must lie where the reader will look for it, with the
    // shape it will read.
    const NamedArrays places = NamedArrays::build(out.control, FileView{head.data(), head.size()});
    for (const auto& [name, shape] : in.arrays) {
        const NamedArray* a = places.find(name);
        if (!a) return places.missing(name);
        if (a->shape != shape) {
            return make_error(ErrorKind::Usage, name + " has shape " + shape_text(shape) + " per state but the layout "
                                                     "written makes " + shape_text(a->shape));
        }
    }
    return out;
}

}  // namespace morvik::d3plot
