// D3plotWriter's native state: a d3plot built from arrays (node coordinates,
// solids, thick shells, beams and shells with their parts, user ids, part
// titles, states of node motion and every result by the name D3plot.array
// reads it with), in single or double precision, serialised whole. The
// layout is composed from what was given and what was declared, and the
// places of the values are the reader's own (NamedArrays), so a file reads
// back as it was built.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "results/d3plot/file_pieces.hpp"
#include "results/d3plot/named_arrays.hpp"
#include "results/d3plot/reals.hpp"
#include "results/d3plot/writer_layout.hpp"

namespace morvik::d3plot {

// Values of every state, as words of the file (binary32 or binary64), with
// one state's shape.
struct StateValues {
    std::vector<char> words;
    std::vector<std::uint64_t> shape;  // without the state axis
    std::uint64_t states = 0;
};

// One element kind's connectivity: `nodes` node numbers and a part number
// per row.
struct ElementRows {
    std::vector<std::int32_t> words;  // nodes + 1 per row
    std::uint64_t nodes = 0;
    std::uint64_t rows() const { return words.size() / (nodes + 1); }
};

class D3plotBuilder {
public:
    // "node_coords length must be a non-zero multiple of 3" otherwise.
    // `word_size` 8 writes a double-precision file.
    static Result<D3plotBuilder> create(Reals coords, std::string title, unsigned word_size = 4);

    std::uint64_t numnp() const { return coords_.size() / (3 * ws_); }
    unsigned word_size() const { return ws_; }

    // `conn`: rows of `columns` node numbers (4 for shells, 8 for solids and
    // thick shells, 3 or 5 for beams: the two nodes, the orientation node and
    // two further words, 0 when not given); row i takes part parts[i] while
    // there is one, else 1. Node numbers count from 1 and must name nodes
    // (a beam's orientation node may be 0); part numbers count from 1. A
    // refused call adds nothing.
    Result<void> add_shells(std::span<const std::int32_t> conn, std::uint64_t columns,
                            std::span<const std::int32_t> parts);
    Result<void> add_solids(std::span<const std::int32_t> conn, std::uint64_t columns,
                            std::span<const std::int32_t> parts);
    Result<void> add_thick_shells(std::span<const std::int32_t> conn, std::uint64_t columns,
                                  std::span<const std::int32_t> parts);
    Result<void> add_beams(std::span<const std::int32_t> conn, std::uint64_t columns,
                           std::span<const std::int32_t> parts);

    // A given list replaces the earlier one; nullopt leaves it as it was.
    struct IdLists {
        std::optional<std::vector<std::int32_t>> nodes, shells, solids, parts, beams, thick_shells;
    };
    void set_ids(IdLists ids);

    // Part titles (at most 72 bytes each) with their part ids; written after
    // the geometry, which puts the states in a second file.
    Result<void> set_part_titles(std::vector<std::string> titles, std::vector<std::int32_t> ids);
    // Material type of each part (20 is rigid): written in a material
    // section (NDIM 5); shells of rigid parts then have no values.
    void set_part_material_types(std::vector<std::int32_t> types);

    Result<void> add_state(double time, Reals disp, std::optional<Reals> vel, std::optional<Reals> acc);

    // Raw blocks: (n_states, n_elements, values per element) in the
    // solver's packed layout.
    void set_solid_results(Reals values, std::array<std::uint64_t, 3> shape);
    void set_shell_results(Reals values, std::array<std::uint64_t, 3> shape);

    // A result by name (a per-state array of D3plot.array): `shape` is the
    // whole array's, states first. Refused for names that are not per-state
    // results, and for the node motion that add_state gives.
    Result<void> set_array(const std::string& name, Reals values, std::span<const std::uint64_t> shape);
    void set_layout(DeclaredLayout declared) { declared_ = declared; }

    // The file's size once every check passed (ids as long as their
    // entities, results shaped for the states, elements and layout, counts
    // within a word), or the size of each file when there are two.
    Result<std::vector<std::uint64_t>> checked_sizes() const;
    // The files in pieces (checked_sizes() passed): one, or the geometry and
    // the states when there are part titles. Large arrays are referenced, so
    // the builder must outlive the pieces.
    std::vector<FilePieces> assemble() const;

private:
    struct State {
        double time = 0.0;
        std::vector<char> disp, vel, acc;  // words of the file
    };

    Result<void> add_elements(ElementRows& to, std::span<const std::int32_t> conn, std::uint64_t columns,
                              std::uint64_t nodes, std::span<const std::int32_t> parts, const char* kind,
                              const char* message);
    WriterContents contents() const;
    Result<WrittenLayout> layout() const;
    void write_geometry(FilePieces& out, const WrittenLayout& layout) const;
    void write_state(FilePieces& out, const WrittenLayout& layout, const NamedArrays& places,
                     std::size_t state) const;

    unsigned ws_ = 4;
    std::vector<char> coords_;  // words of the file
    std::string title_;
    ElementRows solids_{{}, 8}, thick_shells_{{}, 8}, beams_{{}, 5}, shells_{{}, 4};
    std::vector<std::int32_t> node_ids_, shell_ids_, solid_ids_, beam_ids_, thick_shell_ids_, part_ids_;
    bool node_ids_set_ = false, shell_ids_set_ = false, solid_ids_set_ = false, beam_ids_set_ = false,
         thick_shell_ids_set_ = false;
    std::vector<std::string> titles_;
    std::vector<std::int32_t> title_ids_;
    std::optional<std::vector<std::int32_t>> material_types_;
    std::vector<State> states_;
    std::optional<bool> has_vel_, has_acc_;  // fixed by the first state
    std::optional<StateValues> solid_results_, shell_results_;
    std::map<std::string, StateValues, std::less<>> arrays_;
    DeclaredLayout declared_;
};

}  // namespace morvik::d3plot
