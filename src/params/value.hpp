// A parameter's type and value, and the text a field reads in place of a
// reference to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvik {

// The type letter written before a parameter's name: R, I or C.
enum class ParameterType : std::uint8_t { Real = 0, Integer = 1, Character = 2 };

// 'R', 'I' or 'C' (either case) to its type; nullopt for any other byte.
std::optional<ParameterType> parameter_type_of(char letter);
// "R", "I" or "C".
std::string_view parameter_type_letter(ParameterType type);

struct ParameterValue {
    ParameterType type = ParameterType::Real;
    std::int64_t integer = 0;  // Integer
    double real = 0.0;         // Real
    std::string text;          // Character: the bytes as written

    static ParameterValue of_integer(std::int64_t v) { return {ParameterType::Integer, v, 0.0, {}}; }
    static ParameterValue of_real(double v) { return {ParameterType::Real, 0, v, {}}; }
    static ParameterValue of_text(std::string v) { return {ParameterType::Character, 0, 0.0, std::move(v)}; }

    bool operator==(const ParameterValue&) const = default;
};

// The value as field text: an integer in decimal, a real in the shortest form
// that reads back to the same double, a character value as written. Every
// field reader parses this text as if it stood in the field, so a reference
// reads exactly like the number it names would (an integer field reads a
// real parameter truncated, as it reads a written 2.7).
std::string field_text_of(const ParameterValue& value);

// A field whose whole trimmed text is `&name` or `-&name`.
struct ParameterReference {
    std::string_view name;  // the bytes after '&'
    bool negated = false;   // written -&name: the value's sign switched
};

// The reference a field's bytes hold, if they hold one: after trimming,
// '&' or "-&" followed by a name of at least one byte and no blanks.
std::optional<ParameterReference> parameter_reference(std::string_view field_bytes);

// Whether a field's raw bytes can hold a reference: an '&' among them. The
// bulk readers ask this only of slots whose number did not read.
inline bool may_hold_reference(std::string_view field_bytes) {
    return field_bytes.find('&') != std::string_view::npos;
}

}  // namespace morvik
