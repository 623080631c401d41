// D3plotEditor's native state: a whole family (single or double precision) read into
// owned buffers, edited in place (node coordinates or any result block of
// chosen states) and written back whole. Every byte not edited is written
// back as it was read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "results/d3plot/block_layout.hpp"
#include "results/d3plot/reals.hpp"
#include "results/d3plot/state_index.hpp"

namespace morvik::d3plot {

class Editor {
public:
    // Reads every member of the family of `path`; the reader's opening
    // errors apply. Edits are stored in the family's precision.
    static Result<Editor> load(const std::string& path);

    std::uint64_t num_nodes() const { return index_.control.numnp; }
    std::size_t num_states() const { return index_.states.size(); }
    std::size_t num_files() const { return buffers_.size(); }

    // Overwrites `block` of `state` with `data` (count x values reals, stored
    // as binary32 or, in a double-precision family, binary64); a negative
    // state counts from the end. Checks, in order: the block exists, the data
    // length, the state index (IndexError "state {} out of range ({})"), the
    // extent inside the file. A failed edit changes nothing.
    Result<void> set_block(StateBlock block, std::int64_t state, Reals data);

    // Writes every buffer over the file it was read from. All members are
    // written to temporary files first and then renamed over the family, so
    // a failure leaves the family as it was, and a D3plot still open on it
    // keeps reading the old bytes. `durability` as for write_file_atomic.
    Result<void> save(Durability durability = Durability::Flushed) const;

    // Writes buffer k to family_file_name(base, k). Refused when the family
    // of `base` has members that would not be overwritten: they would be read
    // as more states of the new family.
    Result<void> write(const std::string& base, Durability durability = Durability::Flushed) const;

private:
    std::vector<std::string> paths_;
    std::vector<OwnedBytes> buffers_;
    FamilyIndex index_;
};

}  // namespace morvik::d3plot
