#include "results/d3plot/writer.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/checked_size.hpp"
#include "results/d3plot/array_docs.hpp"
#include "results/d3plot/block_layout.hpp"
#include "results/d3plot/named_arrays.hpp"
#include "results/d3plot/numbering.hpp"
#include "results/d3plot/part_titles.hpp"
#include "results/d3plot/state_index.hpp"

namespace morvik::d3plot {

namespace {

constexpr std::int64_t kPartTitlesType = 90001;
constexpr std::int64_t kRunTitleType = 90000;
constexpr std::int32_t kRigidMaterial = 20;
// Closes the title section, as the end-of-states word closes the states.
constexpr double kEndMarker = kEndOfStates;

Error coords_error() {
    return make_error(ErrorKind::Runtime, "node_coords length must be a non-zero multiple of 3");
}

Error results_shape_error(const char* kind, const char* elements, const StateValues& r, std::uint64_t states,
                          std::uint64_t count) {
    return make_error(ErrorKind::Usage, std::string(kind) + " results hold " + std::to_string(r.states) +
                                            " states x " + std::to_string(r.shape[0]) + " " + elements +
                                            " but the writer has " + std::to_string(states) + " states and " +
                                            std::to_string(count) + " " + elements);
}

Error id_count_error(const char* list, std::uint64_t given, std::uint64_t count, const char* entities) {
    return make_error(ErrorKind::Usage, std::string(list) + " holds " + std::to_string(given) + " ids but there are " +
                                            std::to_string(count) + " " + entities);
}

StateValues state_values(const Reals& values, std::span<const std::uint64_t> shape, unsigned ws) {
    StateValues v;
    v.words = values.to_words(ws);
    v.states = shape.empty() ? 0 : shape[0];
    v.shape.assign(shape.begin() + (shape.empty() ? 0 : 1), shape.end());
    return v;
}

std::uint64_t per_state(const StateValues& v) {
    std::uint64_t n = 1;
    for (std::uint64_t d : v.shape) n *= d;
    return n;
}

// The words of one state's values (C order of the place's shape) to their
// places after `dst`, the array's first word in the state record.
const char* scatter(const NamedArray& a, std::size_t dim, const char* src, char* dst, unsigned ws) {
    if (dim == a.shape.size()) {
        std::memcpy(dst, src, ws);
        return src + ws;
    }
    const std::uint64_t n = a.shape[dim];
    if (dim + 1 == a.shape.size() && a.strides[dim] == 1) {
        std::memcpy(dst, src, n * ws);
        return src + n * ws;
    }
    for (std::uint64_t i = 0; i < n; ++i) src = scatter(a, dim + 1, src, dst + i * a.strides[dim] * ws, ws);
    return src;
}

// The names D3plotWriter.set_array takes: every per-state result but the
// node motion, which add_state gives.
bool writable_name(std::string_view name) {
    const ArrayDoc* doc = array_doc(name);
    if (!doc || doc->shape.substr(0, 9) != "(n_states") return false;
    return name != "timesteps" && name != "node_displacement" && name != "node_velocity" &&
           name != "node_acceleration";
}

std::uint64_t distinct_parts(const ElementRows& e) {
    std::set<std::int32_t> parts;
    for (std::uint64_t r = 0; r < e.rows(); ++r) parts.insert(e.words[r * (e.nodes + 1) + e.nodes]);
    return parts.size();
}

std::int32_t largest_part(const ElementRows& e) {
    std::int32_t p = 0;
    for (std::uint64_t r = 0; r < e.rows(); ++r) p = std::max(p, e.words[r * (e.nodes + 1) + e.nodes]);
    return p;
}

}  // namespace

Result<D3plotBuilder> D3plotBuilder::create(Reals coords, std::string title, unsigned word_size) {
    if (coords.count == 0 || coords.count % 3 != 0) return coords_error();
    if (coords.count / 3 > kMaxWord)
        return make_error(ErrorKind::Overflow, std::to_string(coords.count / 3) + " nodes do not fit a 32-bit word");
    D3plotBuilder b;
    b.ws_ = word_size;
    b.coords_ = coords.to_words(word_size);
    b.title_ = std::move(title);
    return b;
}

Result<void> D3plotBuilder::add_elements(ElementRows& to, std::span<const std::int32_t> conn, std::uint64_t columns,
                                         std::uint64_t nodes, std::span<const std::int32_t> parts, const char* kind,
                                         const char* message) {
    const bool beam = &to == &beams_;
    if (columns != nodes && !(beam && columns == 3)) return make_error(ErrorKind::Usage, message);
    const std::uint64_t rows = columns == 0 ? 0 : conn.size() / columns;
    const auto n = static_cast<std::int64_t>(numnp());
    // Checked before anything is added: a refused call adds nothing.
    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint64_t checked = beam ? 3 : columns;
        for (std::uint64_t k = 0; k < checked; ++k) {
            const std::int32_t node = conn[r * columns + k];
            // A beam's third node orients it and may be left out (0).
            const std::int32_t lowest = beam && k == 2 ? 0 : 1;
            if (node < lowest || node > n) {
                return make_error(ErrorKind::Usage, std::string(kind) + " row " + std::to_string(r) + " names node " +
                                                        std::to_string(node) + " but the nodes are 1 ... " +
                                                        std::to_string(n));
            }
        }
        if (r < parts.size() && parts[r] < 1) {
            return make_error(ErrorKind::Usage, std::string(kind) + " row " + std::to_string(r) + " has part " +
                                                    std::to_string(parts[r]) + ": part numbers count from 1");
        }
    }
    to.words.reserve(to.words.size() + rows * (nodes + 1));
    for (std::uint64_t r = 0; r < rows; ++r) {
        for (std::uint64_t k = 0; k < nodes; ++k) to.words.push_back(k < columns ? conn[r * columns + k] : 0);
        to.words.push_back(r < parts.size() ? parts[r] : 1);
    }
    return {};
}

Result<void> D3plotBuilder::add_shells(std::span<const std::int32_t> conn, std::uint64_t columns,
                                       std::span<const std::int32_t> parts) {
    return add_elements(shells_, conn, columns, 4, parts, "shell", "shell conn must have shape (M, 4)");
}

Result<void> D3plotBuilder::add_solids(std::span<const std::int32_t> conn, std::uint64_t columns,
                                       std::span<const std::int32_t> parts) {
    return add_elements(solids_, conn, columns, 8, parts, "solid", "solid conn must have shape (M, 8)");
}

Result<void> D3plotBuilder::add_thick_shells(std::span<const std::int32_t> conn, std::uint64_t columns,
                                             std::span<const std::int32_t> parts) {
    return add_elements(thick_shells_, conn, columns, 8, parts, "thick shell",
                        "thick shell conn must have shape (M, 8)");
}

Result<void> D3plotBuilder::add_beams(std::span<const std::int32_t> conn, std::uint64_t columns,
                                      std::span<const std::int32_t> parts) {
    return add_elements(beams_, conn, columns, 5, parts, "beam", "beam conn must have shape (M, 3) or (M, 5)");
}

void D3plotBuilder::set_ids(IdLists ids) {
    if (ids.nodes) node_ids_ = std::move(*ids.nodes), node_ids_set_ = true;
    if (ids.shells) shell_ids_ = std::move(*ids.shells), shell_ids_set_ = true;
    if (ids.solids) solid_ids_ = std::move(*ids.solids), solid_ids_set_ = true;
    if (ids.beams) beam_ids_ = std::move(*ids.beams), beam_ids_set_ = true;
    if (ids.thick_shells) thick_shell_ids_ = std::move(*ids.thick_shells), thick_shell_ids_set_ = true;
    if (ids.parts) part_ids_ = std::move(*ids.parts);
}

Result<void> D3plotBuilder::set_part_titles(std::vector<std::string> titles, std::vector<std::int32_t> ids) {
    if (ws_ != 4) return make_error(ErrorKind::Usage, "part titles are written in single-precision files only");
    if (titles.size() != ids.size())
        return make_error(ErrorKind::Usage, std::to_string(titles.size()) + " part titles but " +
                                                std::to_string(ids.size()) + " part ids");
    const std::uint64_t width = PartTitles::kTextWords * 4;
    for (const std::string& t : titles) {
        if (t.size() > width)
            return make_error(ErrorKind::Usage, "a part title holds at most " + std::to_string(width) + " bytes, not " +
                                                    std::to_string(t.size()));
    }
    titles_ = std::move(titles);
    title_ids_ = std::move(ids);
    return {};
}

void D3plotBuilder::set_part_material_types(std::vector<std::int32_t> types) { material_types_ = std::move(types); }

Result<void> D3plotBuilder::add_state(double time, Reals disp, std::optional<Reals> vel, std::optional<Reals> acc) {
    if (auto ok = check_state_time(time); !ok) return ok;
    const std::uint64_t expected = numnp() * 3;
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
    s.disp = disp.to_words(ws_);
    if (vel) s.vel = vel->to_words(ws_);
    if (acc) s.acc = acc->to_words(ws_);
    states_.push_back(std::move(s));
    return {};
}

void D3plotBuilder::set_solid_results(Reals values, std::array<std::uint64_t, 3> shape) {
    solid_results_ = state_values(values, shape, ws_);
}

void D3plotBuilder::set_shell_results(Reals values, std::array<std::uint64_t, 3> shape) {
    shell_results_ = state_values(values, shape, ws_);
}

Result<void> D3plotBuilder::set_array(const std::string& name, Reals values, std::span<const std::uint64_t> shape) {
    if (!writable_name(name)) {
        if (name == "timesteps" || name == "node_displacement" || name == "node_velocity" ||
            name == "node_acceleration")
            return make_error(ErrorKind::Usage, name + " is written by add_state");
        if (array_doc(name))
            return make_error(ErrorKind::Usage, name + " is not a per-state result: it is written from the geometry");
        return make_error(ErrorKind::NotFound, "unknown d3plot array name '" + name + "'");
    }
    if (shape.empty())
        return make_error(ErrorKind::Usage, name + " needs the states on its first axis");
    arrays_[name] = state_values(values, shape, ws_);
    return {};
}

WriterContents D3plotBuilder::contents() const {
    WriterContents c;
    c.word_size = ws_;
    c.nodes = numnp();
    c.solids = solids_.rows();
    c.thick_shells = thick_shells_.rows();
    c.beams = beams_.rows();
    c.shells = shells_.rows();
    std::int32_t largest = 0;
    for (const ElementRows* e : {&solids_, &thick_shells_, &beams_, &shells_}) largest = std::max(largest, largest_part(*e));
    c.parts = std::max(static_cast<std::uint64_t>(largest), declared_.nmmat.value_or(0));
    c.part_counts = {distinct_parts(solids_), distinct_parts(thick_shells_), distinct_parts(beams_),
                     distinct_parts(shells_)};
    if (material_types_) {
        std::uint64_t rigid = 0;
        for (std::uint64_t r = 0; r < shells_.rows(); ++r) {
            const std::int32_t part = shells_.words[r * 5 + 4];
            if (static_cast<std::size_t>(part) <= material_types_->size() &&
                (*material_types_)[static_cast<std::size_t>(part) - 1] == kRigidMaterial)
                ++rigid;
        }
        c.rigid_shells = rigid;
    }
    c.velocities = has_vel_.value_or(false);
    c.accelerations = has_acc_.value_or(false);
    c.numbering_words = Numbering{c.nodes, c.solids, c.shells, c.parts, {}, {}, {}, {}, c.beams, c.thick_shells}.words();
    for (const auto& [name, v] : arrays_) c.arrays.emplace(name, v.shape);
    if (solid_results_) c.raw_solid_values = solid_results_->shape.size() == 2 ? solid_results_->shape[1] : 0;
    if (shell_results_) c.raw_shell_values = shell_results_->shape.size() == 2 ? shell_results_->shape[1] : 0;
    c.declared = declared_;
    return c;
}

Result<WrittenLayout> D3plotBuilder::layout() const {
    const WriterContents c = contents();
    // A short or long id list would shift everything after it: the file
    // would reopen with wrong ids, times and values.
    const std::tuple<bool, const std::vector<std::int32_t>*, std::uint64_t, const char*, const char*> lists[] = {
        {node_ids_set_, &node_ids_, c.nodes, "node_ids", "nodes"},
        {shell_ids_set_, &shell_ids_, c.shells, "shell_ids", "shells"},
        {solid_ids_set_, &solid_ids_, c.solids, "solid_ids", "solids"},
        {beam_ids_set_, &beam_ids_, c.beams, "beam_ids", "beams"},
        {thick_shell_ids_set_, &thick_shell_ids_, c.thick_shells, "thick_shell_ids", "thick shells"}};
    for (const auto& [set, list, count, name, entities] : lists)
        if (set && list->size() != count) return id_count_error(name, list->size(), count, entities);
    if (declared_.nmmat && *declared_.nmmat < c.parts) {
        return make_error(ErrorKind::Usage, "NMMAT " + std::to_string(*declared_.nmmat) +
                                                " is declared but elements use part " + std::to_string(c.parts));
    }
    if (part_ids_.size() > c.parts) return id_count_error("part_ids", part_ids_.size(), c.parts, "parts");
    if (material_types_ && material_types_->size() != c.parts) {
        return make_error(ErrorKind::Usage, "part_material_types holds " + std::to_string(material_types_->size()) +
                                                " types but there are " + std::to_string(c.parts) + " parts");
    }
    const std::uint64_t states = states_.size();
    if (solid_results_ && (solid_results_->states != states || solid_results_->shape[0] != c.solids))
        return results_shape_error("solid", "solids", *solid_results_, states, c.solids);
    if (shell_results_ && (shell_results_->states != states || shell_results_->shape[0] != c.shells))
        return results_shape_error("shell", "shells", *shell_results_, states, c.shells);
    for (const auto& [name, v] : arrays_) {
        if (v.states != states)
            return make_error(ErrorKind::Usage, name + " holds " + std::to_string(v.states) +
                                                    " states but the writer has " + std::to_string(states));
    }
    for (const auto* r : {&solid_results_, &shell_results_}) {
        if (*r && (*r)->words.size() != (*r)->states * per_state(**r) * ws_)
            throw InternalError("a result block's values do not fill its shape");
    }
    return compose_layout(c);
}

Result<std::vector<std::uint64_t>> D3plotBuilder::checked_sizes() const {
    auto written = layout();
    if (!written) return std::move(written).error();
    const ControlBlock& c = written->control;
    CheckedSize geometry = CheckedSize(c.geometry_end);
    const CheckedSize states = CheckedSize(states_.size()) * c.state_words + 1;
    std::vector<std::uint64_t> sizes;
    if (titles_.empty()) {
        const CheckedSize bytes = (geometry + states) * ws_;
        if (!bytes.ok()) return make_error(ErrorKind::Overflow, "the d3plot would be larger than 2^64 bytes");
        sizes.push_back(bytes.value());
    } else {
        // End marker, type, count, the records; the run title; end marker.
        geometry += CheckedSize(3) + CheckedSize(titles_.size()) * PartTitles::kRecordWords + 1 +
                    PartTitles::kTextWords + 1;
        const CheckedSize first = geometry * ws_, second = states * ws_;
        if (!first.ok() || !second.ok())
            return make_error(ErrorKind::Overflow, "the d3plot would be larger than 2^64 bytes");
        sizes.push_back(first.value());
        sizes.push_back(second.value());
    }
    return sizes;
}

void D3plotBuilder::write_geometry(FilePieces& out, const WrittenLayout& layout) const {
    write_title(out, title_);
    for (std::size_t k = 10; k < 64; ++k) out.integer(layout.words[k]);
    for (std::int64_t v : layout.extended) out.integer(v);
    if (material_types_) {
        out.integer(static_cast<std::int64_t>(layout.control.numrbe));
        out.integer(static_cast<std::int64_t>(material_types_->size()));
        out.integers(*material_types_);
    }
    out.words(coords_);
    out.integers(solids_.words);
    out.integers(thick_shells_.words);
    out.integers(beams_.words);
    out.integers(shells_.words);
    const ControlBlock& c = layout.control;
    const Numbering numbering{c.numnp,    c.nel8,    c.nel4,      c.nmmat,      node_ids_, solid_ids_,
                              shell_ids_, part_ids_, c.nel2,      c.nelt,       beam_ids_, thick_shell_ids_};
    numbering.write(out);
}

void D3plotBuilder::write_state(FilePieces& out, const WrittenLayout& layout, const NamedArrays& places,
                                std::size_t i) const {
    const ControlBlock& c = layout.control;
    const State& s = states_[i];
    // Arrays that are written as they lie (node motion, raw blocks), by
    // their place in the record; every other word is built here.
    struct Piece {
        std::uint64_t offset;
        std::span<const char> words;
    };
    std::vector<Piece> referenced;
    auto refer = [&](StateBlock block, std::span<const char> words) {
        if (auto l = block_layout(c, block)) referenced.push_back({l->offset, words});
    };
    refer(StateBlock::Displacement, s.disp);
    if (c.iv) refer(StateBlock::Velocity, s.vel);
    if (c.ia) refer(StateBlock::Acceleration, s.acc);
    auto raw = [&](StateBlock block, const std::optional<StateValues>& v) {
        if (!v) return;
        const std::uint64_t bytes = per_state(*v) * ws_;
        refer(block, std::span<const char>(v->words).subspan(i * bytes, bytes));
    };
    raw(StateBlock::Solid, solid_results_);
    raw(StateBlock::Shell, shell_results_);

    // Deletion words, the last of a written record, read as alive unless an
    // array gives them: zero would mean deleted.
    const std::uint64_t node_end =
        1 + c.nglbv + c.numnp * (c.coords_per_node * ((c.iu != 0) + (c.iv != 0) + (c.ia != 0)) + c.thermal_per_node +
                                 c.extra_per_node);
    const std::uint64_t elements_end = node_end + c.nel8 * (c.solid_extra + c.nv3d) + c.nelt * c.nv3dt +
                                       c.nel2 * c.nv1d + c.shells_with_values() * c.nv2d;
    std::uint64_t at = 0;
    auto owned = [&](std::uint64_t end) {
        if (end <= at) return;
        std::vector<char> words((end - at) * ws_, 0);
        for (std::uint64_t w = std::max(at, elements_end); w < end; ++w) {
            if (ws_ == 4) {
                const float one = 1.0f;
                std::memcpy(words.data() + (w - at) * 4, &one, 4);
            } else {
                const double one = 1.0;
                std::memcpy(words.data() + (w - at) * 8, &one, 8);
            }
        }
        if (at == 0) {
            if (ws_ == 4) {
                const auto t = static_cast<float>(s.time);
                std::memcpy(words.data(), &t, 4);
            } else {
                std::memcpy(words.data(), &s.time, 8);
            }
        }
        for (const auto& [name, v] : arrays_) {
            const NamedArray* a = places.find(name);
            if (!a || a->offset < at || a->offset >= end) continue;
            const std::uint64_t bytes = per_state(v) * ws_;
            scatter(*a, 0, v.words.data() + i * bytes, words.data() + (a->offset - at) * ws_, ws_);
        }
        out.bytes(words.data(), words.size());
        at = end;
    };
    std::sort(referenced.begin(), referenced.end(), [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
    for (const Piece& p : referenced) {
        owned(p.offset);
        out.words(p.words);
        at = p.offset + p.words.size() / ws_;
    }
    owned(c.state_words);
}

std::vector<FilePieces> D3plotBuilder::assemble() const {
    auto written = layout();
    if (!written) throw InternalError("assemble() without passing checked_sizes(): " + written.error().message);
    std::vector<FilePieces> files;
    files.emplace_back(ws_);
    write_geometry(files.back(), *written);
    if (!titles_.empty()) {
        FilePieces& first = files.back();
        first.real(kEndMarker);
        first.integer(kPartTitlesType);
        first.integer(static_cast<std::int64_t>(titles_.size()));
        for (std::size_t k = 0; k < titles_.size(); ++k) {
            first.integer(title_ids_[k]);
            std::string text = titles_[k];
            text.resize(PartTitles::kTextWords * 4, ' ');
            first.bytes(text.data(), text.size());
        }
        first.integer(kRunTitleType);
        std::string run = title_.substr(0, std::min<std::size_t>(title_.size(), PartTitles::kTextWords * 4));
        run.resize(PartTitles::kTextWords * 4, ' ');
        first.bytes(run.data(), run.size());
        first.real(kEndMarker);
        files.emplace_back(ws_);
    }
    FilePieces& out = files.back();
    // The reader's places of every named array, from the written words.
    const NamedArrays places = NamedArrays::build(written->control, FileView{});
    for (std::size_t i = 0; i < states_.size(); ++i) write_state(out, *written, places, i);
    out.real(kEndOfStates);
    return files;
}

}  // namespace morvik::d3plot
