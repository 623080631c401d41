// What each d3plot array name holds: its shape, its meaning in the units of
// the model (LS-DYNA keeps no units: lengths, times, masses and the rest are
// whatever consistent system the deck used) and the control words that
// decide whether a file has it and how large it is. The one list of names:
// the reader offers only names documented here, and the Python docstrings
// and the README are written from it.
#pragma once

#include <span>
#include <string_view>

namespace morvik::d3plot {

struct ArrayDoc {
    std::string_view name;
    std::string_view shape;    // "(n_states, n_shells, n_layers, 6)"
    std::string_view meaning;  // what the values are, in which units
    std::string_view words;    // the control words that decide it
};

std::span<const ArrayDoc> array_docs();
// nullptr for a name that is not documented.
const ArrayDoc* array_doc(std::string_view name);

}  // namespace morvik::d3plot
