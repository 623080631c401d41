#include "results/d3plot/state_index.hpp"

#include "platform/numbers.hpp"

namespace morvik::d3plot {

Result<void> check_state_time(double time) {
    if (static_cast<float>(time) != static_cast<float>(kEndOfStates)) return {};
    return make_error(ErrorKind::Usage, "time " + numbers::format_shortest(time) +
                                            " is the end-of-states marker -999999 and cannot be a state's time");
}

void scan_states(const ControlBlock& control, std::span<const FileView> files, std::vector<StateRef>& states,
                 std::vector<double>& times) {
    const std::uint64_t record = control.state_bytes;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const FileView file = files[f];
        const Words words(file, control.word_size);
        std::uint64_t offset = f == 0 ? control.geometry_end_byte() : 0;
        // offset <= size is checked before the subtraction, so a record that
        // would pass the end is never read, whatever the control block says.
        while (offset <= file.size && record <= file.size - offset) {
            const double time = words.real(offset / control.word_size);
            if (time == kEndOfStates) break;
            states.push_back(StateRef{static_cast<std::uint32_t>(f), offset});
            times.push_back(time);
            offset += record;
        }
    }
}

Result<FamilyIndex> index_family(std::span<const FileView> files) {
    if (files.empty()) return unknown_word_size_error();
    auto control = read_control_block(files[0]);
    if (!control) return std::move(control).error();
    FamilyIndex index;
    index.control = control.value();
    scan_states(index.control, files, index.states, index.times);
    return index;
}

}  // namespace morvik::d3plot
