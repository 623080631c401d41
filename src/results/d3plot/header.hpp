// The control words of a d3plot by their names in the solver's manual
// (lower case, as lasso-python's raw header names them), for users who need a
// setting the arrays do not show: the solver version, the output flags, the
// counts. Text words come as text, the version word as a real.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "results/d3plot/control_block.hpp"

namespace morvik::d3plot {

struct HeaderValue {
    std::string name;
    std::variant<std::int64_t, double, std::string> value;
};

// Words 0 to 57 (the title, then one name per word), then the 16 words of
// the extended block (0 where EXTRA does not reach them). Words 58 to 63 are
// interface-force field counts and have no names here.
std::vector<HeaderValue> header_values(const ControlBlock& control, FileView first);

}  // namespace morvik::d3plot
