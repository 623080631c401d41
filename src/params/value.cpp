#include "params/value.hpp"

#include "parser/cards.hpp"
#include "platform/numbers.hpp"

namespace morvik {

std::optional<ParameterType> parameter_type_of(char letter) {
    switch (letter) {
        case 'R': case 'r': return ParameterType::Real;
        case 'I': case 'i': return ParameterType::Integer;
        case 'C': case 'c': return ParameterType::Character;
        default: return std::nullopt;
    }
}

std::string_view parameter_type_letter(ParameterType type) {
    switch (type) {
        case ParameterType::Real: return "R";
        case ParameterType::Integer: return "I";
        case ParameterType::Character: return "C";
    }
    return "R";
}

std::string field_text_of(const ParameterValue& value) {
    switch (value.type) {
        case ParameterType::Integer: {
            std::string out;
            numbers::append_int(out, value.integer);
            return out;
        }
        case ParameterType::Real: return numbers::format_shortest(value.real);
        case ParameterType::Character: return value.text;
    }
    return {};
}

std::optional<ParameterReference> parameter_reference(std::string_view field_bytes) {
    std::string_view t = trim_field(field_bytes);
    ParameterReference ref;
    if (t.size() >= 2 && t[0] == '-' && t[1] == '&') {
        ref.negated = true;
        t.remove_prefix(2);
    } else if (!t.empty() && t[0] == '&') {
        t.remove_prefix(1);
    } else {
        return std::nullopt;
    }
    if (t.empty()) return std::nullopt;
    for (char c : t)
        if (c == ' ' || c == '\t') return std::nullopt;
    ref.name = t;
    return ref;
}

}  // namespace morvik
