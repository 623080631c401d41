// What the reference checks share: the kinds a target names, and line
// numbers counted forward through a file.
// Whether a value resolves is the deck model's reference_resolves.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "keywords/entity_kinds.hpp"
#include "model/deck.hpp"
#include "model/references.hpp"
#include "schema/structure.hpp"
#include "schema/structure_read.hpp"

namespace morvik {

// The kinds of a single-kind target without the library's list table.
inline RefKinds kinds_of(RefTarget target) {
    if (target.is_single()) {
        RefKinds out;
        out.kinds[0] = static_cast<EntityKind>(std::countr_zero(target.kinds));
        out.count = 1;
        return out;
    }
    return ref_kinds(target);
}


// 1-based line numbers of byte offsets in one file, counted forward from
// the last point asked for: the reference scan asks in line order, so a
// file's line feeds are counted once however many findings it has.
class LineCursor {
public:
    LineCursor(std::string_view bytes, std::uint64_t offset, std::uint64_t line)
        : bytes_(bytes), start_(offset), start_line_(line), at_(offset), line_(line) {}

    // Restarts at a known point (a block's keyword line and its number).
    void reset(std::uint64_t offset, std::uint64_t line) {
        start_ = at_ = offset;
        start_line_ = line_ = line;
    }

    std::uint64_t line_of(std::uint64_t offset) {
        if (offset < at_) {
            at_ = start_;
            line_ = start_line_;
            if (offset < at_) return start_line_;
        }
        line_ += count_line_feeds(bytes_.substr(at_, offset - at_));
        at_ = offset;
        return line_;
    }

private:
    std::string_view bytes_;
    std::uint64_t start_, start_line_, at_, line_;
};

}  // namespace morvik
