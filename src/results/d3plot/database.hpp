// An opened d3plot or intfor family for reading: every member mapped
// read-only, the control block, the state index and the initial coordinates,
// all fixed at opening.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "results/d3plot/named_arrays.hpp"
#include "results/d3plot/state_index.hpp"

namespace morvik::d3plot {

class Database {
public:
    // Finds the family of `path`, maps every member, decodes the control
    // block, indexes the states and reads the initial coordinates. Opening
    // reads no state data beyond each state's time word.
    static Result<std::unique_ptr<Database>> open(const std::string& path);

    // The same over bytes already at hand (member k's bytes and the name it
    // is reported by), base file first.
    static Result<std::unique_ptr<Database>> from_bytes(std::vector<std::string> paths,
                                                        std::vector<SourceBytes> bytes);

    const ControlBlock& control() const { return index_.control; }
    const std::vector<std::string>& paths() const { return paths_; }
    std::span<const FileView> files() const { return views_; }
    std::size_t num_states() const { return index_.states.size(); }
    const StateRef& state(std::size_t i) const { return index_.states[i]; }
    std::span<const double> times() const { return index_.times; }
    // x, y, z per node, as float64. Converted on first use (opening only
    // checks that they lie inside the first file): a read of a few arrays
    // of a large model should not pay for, nor hold, a float64 copy of its
    // geometry. Safe to call from several threads at once.
    std::span<const double> initial_coordinates() const;
    FileView first() const { return views_.front(); }
    // Every array of the family by name, decided at opening.
    const NamedArrays& arrays() const { return arrays_; }

    // Whether every member still has the bytes that were read: a member that
    // another program shrank while it was mapped reads as zeros past its new
    // end, and this names it (an OSError). Readers check after reading and
    // before handing anything out.
    Result<void> intact() const;

private:
    Database() = default;

    std::vector<std::string> paths_;
    std::vector<SourceBytes> bytes_;
    std::vector<FileView> views_;
    FamilyIndex index_;
    mutable std::once_flag initial_once_;
    mutable std::vector<double> initial_;
    NamedArrays arrays_;
};

}  // namespace morvik::d3plot
