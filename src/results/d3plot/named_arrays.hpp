// Every array of a d3plot by the name engineers use for it (the names of
// lasso-python's ArrayType): where its words lie, in a state record or in the
// geometry of the first file, as a shape and word strides. A name is offered
// only where the control block decides its place without doubt; a name whose
// place the control words leave open is refused with the word and value that
// do, never read from a guessed place.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "results/d3plot/control_block.hpp"

namespace morvik::d3plot {

enum class ArrayHome : std::uint8_t {
    State,     // in every state record: one array per state
    Geometry,  // in the first file, before the states: one array for the family
};

enum class ArrayValues : std::uint8_t {
    Real,      // the words as reals (float32 or float64, as the file)
    Integer,   // the words as integers (int32 or int64, as the file)
    Index,     // integer words counting from 1, handed out counting from 0
    Counting,  // no words: 1, 2, ..., shape[0] (ids of a file without user numbering)
    Text,      // each item is `text_words` words of bytes
};

struct NamedArray {
    std::string_view name;  // the documented name (static storage)
    ArrayHome home = ArrayHome::State;
    ArrayValues values = ArrayValues::Real;
    // Whether the first axis counts nodes, elements or parts (and so can be
    // selected from); global values and times have none.
    bool per_entity = true;
    std::uint64_t offset = 0;            // words from the start of a state record, or of the first file
    std::vector<std::uint64_t> shape;    // one state's dimensions (the whole array's, for Geometry)
    std::vector<std::uint64_t> strides;  // in words, one per dimension
    std::uint64_t text_words = 0;
    // Records of different lengths (the rigid-body section): entity k starts
    // at offset + positions[k] rather than at a multiple of strides[0].
    std::vector<std::uint64_t> positions;

    std::uint64_t size() const;
    // Words from `offset` to one past the last word the array reads.
    std::uint64_t extent() const;
};

class NamedArrays {
public:
    // The names of a file, decided once when it is opened. `first` is the
    // first file (geometry arrays are checked to lie inside it).
    static NamedArrays build(const ControlBlock& control, FileView first);

    // Offered names, in documentation order.
    std::span<const NamedArray> present() const { return present_; }
    const NamedArray* find(std::string_view name) const;

    // Why `name` is not offered: the refusal of its layout (naming the
    // control word), "{name} is not present in this d3plot" for a known name
    // the file does not hold, or "unknown d3plot array name '{name}'".
    Error missing(std::string_view name) const;

    // Refused names with their reasons, in documentation order.
    std::span<const std::pair<std::string_view, Error>> refused() const { return refused_; }

private:
    std::vector<NamedArray> present_;
    std::vector<std::pair<std::string_view, Error>> refused_;
};

}  // namespace morvik::d3plot
