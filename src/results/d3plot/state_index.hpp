// The state index of a family: where every state record lies and its time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/error.hpp"
#include "results/d3plot/control_block.hpp"

namespace morvik::d3plot {

struct StateRef {
    std::uint32_t file = 0;    // index into the family's files
    std::uint64_t offset = 0;  // byte offset of the state record in that file
};

// A decoded family: its control block (from the first file) and every state
// record that lies wholly inside its file, in family order.
struct FamilyIndex {
    ControlBlock control;
    std::vector<StateRef> states;
    std::vector<double> times;
};

// Scans the state records: from the end of the geometry in the first file
// and from byte 0 in every other file, one record after another while a
// whole record fits, until a time word of -999999.0 ends the file. A trailing
// partial record is not a state.
void scan_states(const ControlBlock& control, std::span<const FileView> files, std::vector<StateRef>& states,
                 std::vector<double>& times);

// The time word that ends the states of a file. A writer refuses a state
// whose time would be written as this word (in single precision): readers
// would take it for the end and see no state from there on. "time {} is the
// end-of-states marker -999999 and cannot be a state's time".
inline constexpr double kEndOfStates = -999999.0;
Result<void> check_state_time(double time);

// Control block of files[0], then the state scan over all files.
Result<FamilyIndex> index_family(std::span<const FileView> files);

}  // namespace morvik::d3plot
