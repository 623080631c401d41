// Reading a named array of an opened database for a selection of states and
// entities (nodes, elements or parts): as one strided view of a map where the
// selection allows, else as a copy of exactly the selected values, so that a
// few elements of every state of a family split over many files cost as much
// as those values and never a copy of whole blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/error.hpp"
#include "results/d3plot/database.hpp"
#include "results/d3plot/named_arrays.hpp"

namespace morvik::d3plot {

// What to read: `states` for a State array (ignored for Geometry ones), and
// `entities` (positions along the first axis of a per-entity array) or every
// entity when absent.
struct ArraySelection {
    std::span<const std::size_t> states;
    std::optional<std::span<const std::uint64_t>> entities;
};

// The dimensions of the result: (states, ...) for a State array, the
// array's own for a Geometry one, with the entity axis as selected.
std::vector<std::uint64_t> selected_shape(const NamedArray& a, const ArraySelection& sel);

// Resolves requested entity positions against `count` (negative ones count
// from the end; order and repeats kept):
// "entity index {} out of range ({} entities)".
Result<std::vector<std::uint64_t>> resolve_entities(std::uint64_t count, std::span<const std::int64_t> requested);

// A view of the map: element (i0, i1, ...) at data + sum(i_k * strides[k])
// bytes. Offered for Real and Integer arrays when the selected states lie in
// one file, strictly increasing and evenly spaced, and the selected
// entities are strictly increasing and evenly spaced.
struct ArrayView {
    const char* data = nullptr;
    std::vector<std::int64_t> strides;  // bytes, one per dimension of selected_shape
};
std::optional<ArrayView> array_view(const Database& db, const NamedArray& a, const ArraySelection& sel);

// Copies the selection into `out`, in C order of selected_shape: words of the
// file's width (float or double for Real, int32 or int64 for Integer, Index
// and Counting, with Index values less one); Text items are text_words x
// word size bytes each. Large copies run on the pool, one task per state.
void copy_array(const Database& db, const NamedArray& a, const ArraySelection& sel, void* out);

// Bytes of one value of the copy (Text: of one item).
std::uint64_t value_bytes(const NamedArray& a, unsigned word_size);

// The byte stride between the records of `states` when they lie in one file,
// strictly increasing and evenly spaced (the state size for one state), else
// nullopt. Shared by block views and array views.
std::optional<std::int64_t> even_state_stride(const Database& db, std::span<const std::size_t> states);

}  // namespace morvik::d3plot
