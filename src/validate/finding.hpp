// One violation a check found: which rule, how serious, which keyword, where.
#pragma once

#include <cstdint>
#include <string>

#include "validate/value.hpp"

namespace morvik {

struct Finding {
    std::string rule;     // the check's reported name
    std::string keyword;  // usually the canonical base of the offending block's name
    std::string file;     // path of the file the finding points into (bytes as the walk stored them)
    std::string message;
    std::uint64_t line = 0;  // 1-based line in `file` as read from disk; 0 when there is none
    Severity severity = Severity::Error;

    bool operator==(const Finding&) const = default;
};

}  // namespace morvik
