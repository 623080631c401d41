#include "results/d3plot/writer.hpp"

#include <algorithm>

#include "platform/checked_size.hpp"
#include "results/d3plot/numbering.hpp"
#include "results/d3plot/state_index.hpp"

namespace morvik::d3plot {

namespace {

Error coords_error() {
    return make_error(ErrorKind::Runtime, "node_coords length must be a non-zero multiple of 3");
}

Result<void> append_elements(std::vector<std::int32_t>& out, std::span<const std::int32_t> conn,
                             std::uint64_t columns, std::uint64_t nodes, std::span<const std::int32_t> parts,
                             const char* message) {
    if (columns != nodes) return make_error(ErrorKind::Usage, message);
    const std::uint64_t rows = conn.size() / nodes;
    out.reserve(out.size() + rows * (nodes + 1));
    for (std::uint64_t r = 0; r < rows; ++r) {
        out.insert(out.end(), conn.begin() + static_cast<std::ptrdiff_t>(r * nodes),
                   conn.begin() + static_cast<std::ptrdiff_t>((r + 1) * nodes));
        out.push_back(r < parts.size() ? parts[r] : 1);
    }
    return {};
}

// The output flags of the control block. IOSHL(1) announces 6 stresses and
// IOSHL(2) the plastic strain at the head of each element's values; for
// shells a flag counts only at 1000, for solids at any non-zero value (999 is
// the solver's "shells no, solids yes"). NEIPH and NEIPS count the values
// after them. Each kind's flags are derived from its own value count, so
// that both kinds announce exactly as many values as they hold: where shells
// have a value that solids do not (8 shell values, 3 solid values), the flag
// stays off and those shell values count as history values.
struct ElementFlags {
    std::int64_t ioshl[2] = {0, 0};
    std::uint64_t neiph = 0;
    std::uint64_t neips = 0;
};

ElementFlags element_flags(std::uint64_t nv3d, std::uint64_t nv2d) {
    ElementFlags f;
    const std::uint64_t from[2] = {6, 7};   // values needed to hold stresses, then the strain
    const std::uint64_t width[2] = {6, 1};  // values each flag announces
    std::uint64_t solid_standard = 0, shell_standard = 0;
    for (int k = 0; k < 2; ++k) {
        const bool shell = nv2d >= from[k], solid = nv3d >= from[k];
        if (nv2d > 0 && nv3d > 0) {
            f.ioshl[k] = shell && solid ? 1000 : (solid ? 999 : 0);
        } else {
            f.ioshl[k] = shell || solid ? 1000 : 0;
        }
        if (f.ioshl[k] == 1000) shell_standard += width[k];
        if (f.ioshl[k] != 0) solid_standard += width[k];
    }
    f.neips = nv2d > 0 ? nv2d - shell_standard : 0;
    f.neiph = nv3d > 0 ? nv3d - solid_standard : 0;
    return f;
}

Error results_shape_error(const char* kind, const char* elements, const ResultBlock& r, std::uint64_t states,
                          std::uint64_t count) {
    return make_error(ErrorKind::Usage, std::string(kind) + " results hold " + std::to_string(r.shape[0]) +
                                            " states x " + std::to_string(r.shape[1]) + " " + elements +
                                            " but the writer has " + std::to_string(states) + " states and " +
                                            std::to_string(count) + " " + elements);
}

Error id_count_error(const char* list, std::uint64_t given, std::uint64_t count, const char* entities) {
    return make_error(ErrorKind::Usage, std::string(list) + " holds " + std::to_string(given) + " ids but there are " +
                                            std::to_string(count) + " " + entities);
}

}  // namespace

Result<D3plotBuilder> D3plotBuilder::create(Reals coords, std::string title) {
    if (coords.count == 0 || coords.count % 3 != 0) return coords_error();
    if (coords.count / 3 > kMaxWord)
        return make_error(ErrorKind::Overflow, std::to_string(coords.count / 3) + " nodes do not fit a 32-bit word");
    D3plotBuilder b;
    b.coords_ = coords.to_float32();
    b.title_ = std::move(title);
    return b;
}

Result<void> D3plotBuilder::add_shells(std::span<const std::int32_t> conn, std::uint64_t columns,
                                       std::span<const std::int32_t> parts) {
    return append_elements(shells_, conn, columns, 4, parts, "shell conn must have shape (M, 4)");
}

Result<void> D3plotBuilder::add_solids(std::span<const std::int32_t> conn, std::uint64_t columns,
                                       std::span<const std::int32_t> parts) {
    return append_elements(solids_, conn, columns, 8, parts, "solid conn must have shape (M, 8)");
}

void D3plotBuilder::set_ids(std::optional<std::vector<std::int32_t>> nodes,
                            std::optional<std::vector<std::int32_t>> shells,
                            std::optional<std::vector<std::int32_t>> solids,
                            std::optional<std::vector<std::int32_t>> parts) {
    if (nodes) node_ids_ = std::move(*nodes), node_ids_set_ = true;
    if (shells) shell_ids_ = std::move(*shells), shell_ids_set_ = true;
    if (solids) solid_ids_ = std::move(*solids), solid_ids_set_ = true;
    if (parts) part_ids_ = std::move(*parts);
}

Result<void> D3plotBuilder::add_state(double time, Reals disp, std::optional<Reals> vel, std::optional<Reals> acc) {
    if (auto ok = check_state_time(time); !ok) return ok;
    const std::uint64_t expected = coords_.size();
    const std::pair<const char*, const Reals*> given[] = {
        {"disp", &disp}, {"vel", vel ? &*vel : nullptr}, {"acc", acc ? &*acc : nullptr}};
    for (auto [name, r] : given) {
        if (r && r->count != expected) {
            return make_error(ErrorKind::Runtime, std::string(name) + " length " + std::to_string(r->count) +
                                                      " != numnp*3 (" + std::to_string(expected) + ")");
        }
    }
    if (has_vel_ && (*has_vel_ != vel.has_value() || *has_acc_ != acc.has_value()))
        return make_error(ErrorKind::Runtime, "velocity/acceleration presence must match across states");
    has_vel_ = vel.has_value();
    has_acc_ = acc.has_value();
    State s;
    s.time = time;
    s.disp = disp.to_float32();
    if (vel) s.vel = vel->to_float32();
    if (acc) s.acc = acc->to_float32();
    states_.push_back(std::move(s));
    return {};
}

void D3plotBuilder::set_solid_results(Reals values, std::array<std::uint64_t, 3> shape) {
    solid_results_ = ResultBlock{values.to_float32(), shape};
}

void D3plotBuilder::set_shell_results(Reals values, std::array<std::uint64_t, 3> shape) {
    shell_results_ = ResultBlock{values.to_float32(), shape};
}

std::uint64_t D3plotBuilder::parts_count() const {
    std::int64_t largest = 0;
    for (std::size_t i = 4; i < shells_.size(); i += 5) largest = std::max<std::int64_t>(largest, shells_[i]);
    for (std::size_t i = 8; i < solids_.size(); i += 9) largest = std::max<std::int64_t>(largest, solids_[i]);
    return static_cast<std::uint64_t>(largest);
}

Result<std::uint64_t> D3plotBuilder::checked_size() const {
    const std::uint64_t n = numnp(), shells = shells_.size() / 5, solids = solids_.size() / 9;
    const std::uint64_t parts = parts_count();
    // A short or long id list would shift everything after it: the file
    // would reopen with wrong ids, times and values.
    if (node_ids_set_ && node_ids_.size() != n) return id_count_error("node_ids", node_ids_.size(), n, "nodes");
    if (shell_ids_set_ && shell_ids_.size() != shells)
        return id_count_error("shell_ids", shell_ids_.size(), shells, "shells");
    if (solid_ids_set_ && solid_ids_.size() != solids)
        return id_count_error("solid_ids", solid_ids_.size(), solids, "solids");
    if (part_ids_.size() > parts) return id_count_error("part_ids", part_ids_.size(), parts, "parts");
    const std::uint64_t states = states_.size();
    for (const auto* r : {&solid_results_, &shell_results_}) {
        // The values must fill the shape they came with; each state's slice
        // is read from them.
        if (*r && !((CheckedSize((*r)->shape[0]) * (*r)->shape[1] * (*r)->shape[2]).ok() &&
                    (*r)->shape[0] * (*r)->shape[1] * (*r)->shape[2] == (*r)->values.size()))
            throw InternalError("a result block's values do not fill its shape");
    }
    if (solid_results_ && (solid_results_->shape[0] != states || solid_results_->shape[1] != solids))
        return results_shape_error("solid", "solids", *solid_results_, states, solids);
    if (shell_results_ && (shell_results_->shape[0] != states || shell_results_->shape[1] != shells))
        return results_shape_error("shell", "shells", *shell_results_, states, shells);
    const std::uint64_t nv3d = solid_results_ ? solid_results_->shape[2] : 0;
    const std::uint64_t nv2d = shell_results_ ? shell_results_->shape[2] : 0;

    const Numbering numbering{n, solids, shells, parts};
    for (std::uint64_t word : {shells, solids, parts, nv3d, nv2d, numbering.words()}) {
        if (word > kMaxWord) {
            return make_error(ErrorKind::Overflow,
                              "a count of " + std::to_string(word) + " does not fit a 32-bit control word");
        }
    }
    const bool iv = has_vel_.value_or(false), ia = has_acc_.value_or(false);
    const CheckedSize per_state = CheckedSize(1) + CheckedSize(n) * 3 * (1 + (iv ? 1u : 0u) + (ia ? 1u : 0u)) +
                                  CheckedSize(solids) * nv3d + CheckedSize(shells) * nv2d;
    const CheckedSize words = CheckedSize(64) + CheckedSize(n) * 3 + CheckedSize(solids) * 9 +
                              CheckedSize(shells) * 5 + numbering.words() + per_state * states + 1;
    const CheckedSize bytes = words * 4;
    if (!bytes.ok()) return make_error(ErrorKind::Overflow, "the d3plot would be larger than 2^64 bytes");
    return bytes.value();
}

FilePieces D3plotBuilder::assemble() const {
    const std::uint64_t n = numnp(), shells = shells_.size() / 5, solids = solids_.size() / 9;
    const std::uint64_t parts = parts_count();
    const std::uint64_t nv3d = solid_results_ ? solid_results_->shape[2] : 0;
    const std::uint64_t nv2d = shell_results_ ? shell_results_->shape[2] : 0;
    const bool iv = has_vel_.value_or(false), ia = has_acc_.value_or(false);
    const Numbering numbering{n, solids, shells, parts, node_ids_, solid_ids_, shell_ids_, part_ids_};

    std::int64_t control[64] = {};
    control[11] = 1;  // FILETYPE: d3plot
    control[15] = 4;  // NDIM: three dimensions, connectivity unpacked
    control[16] = static_cast<std::int64_t>(n);
    control[17] = 6;  // ICODE
    control[20] = 1;  // IU
    control[21] = iv ? 1 : 0;
    control[22] = ia ? 1 : 0;
    control[23] = static_cast<std::int64_t>(solids);
    control[27] = static_cast<std::int64_t>(nv3d);
    control[31] = static_cast<std::int64_t>(shells);
    control[32] = static_cast<std::int64_t>(parts);  // NUMMAT4
    control[33] = static_cast<std::int64_t>(nv2d);
    const ElementFlags flags = element_flags(nv3d, nv2d);
    control[34] = static_cast<std::int64_t>(flags.neiph);
    control[35] = static_cast<std::int64_t>(flags.neips);
    control[36] = 1;                                                 // MAXINT
    control[39] = static_cast<std::int64_t>(numbering.words());     // NARBS
    control[43] = flags.ioshl[0];                                    // IOSHL(1): stresses
    control[44] = flags.ioshl[1];                                    // IOSHL(2): plastic strain
    control[51] = static_cast<std::int64_t>(parts);                  // NMMAT

    FilePieces out;
    write_title(out, title_);
    for (std::size_t k = 10; k < 64; ++k) out.integer(control[k]);
    out.reals(coords_);
    out.integers(solids_);
    out.integers(shells_);
    numbering.write(out);
    const std::uint64_t solid_slice = solids * nv3d, shell_slice = shells * nv2d;
    for (std::size_t i = 0; i < states_.size(); ++i) {
        const State& s = states_[i];
        out.real(s.time);
        out.reals(s.disp);
        if (iv) out.reals(s.vel);
        if (ia) out.reals(s.acc);
        if (solid_results_) out.reals(std::span<const float>(solid_results_->values).subspan(i * solid_slice, solid_slice));
        if (shell_results_) out.reals(std::span<const float>(shell_results_->values).subspan(i * shell_slice, shell_slice));
    }
    out.real(kEndOfStates);
    return out;
}

}  // namespace morvik::d3plot
