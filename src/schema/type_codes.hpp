// The codes of a reference whose kind another field chooses: code -> kind.
// Which fields these are is the keyword library's knowledge
// (keywords/type_codes.hpp); a card structure holds the codes of its fields.
#pragma once

#include <cstdint>
#include <optional>

#include "schema/schema.hpp"

namespace morvik {

struct TypeCodes {
    struct Code {
        std::int64_t code;
        EntityKind kind;
    };
    const Code* codes = nullptr;  // static storage
    std::uint32_t count = 0;      // 0: the codes are not known, nothing is checked

    // The kind code `code` names, or nothing.
    std::optional<EntityKind> kind_of(std::int64_t code) const {
        for (std::uint32_t i = 0; i < count; ++i)
            if (codes[i].code == code) return codes[i].kind;
        return std::nullopt;
    }
    // Every kind a code of the pair may name (none when the codes are not known).
    RefTarget any() const {
        RefTarget t;
        for (std::uint32_t i = 0; i < count; ++i) t.kinds |= RefTarget::one(codes[i].kind).kinds;
        return t;
    }
};

}  // namespace morvik
