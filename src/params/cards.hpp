// The *PARAMETER family as written: which keywords define parameters, and
// the definitions their cards hold, before any of them is evaluated.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "file/keyword_text.hpp"

namespace morvik {

enum class ParameterKeywordKind : std::uint8_t {
    Values,       // *PARAMETER: name/value pairs, four a line
    Expression,   // *PARAMETER_EXPRESSION: one name and one expression a line
    Type,         // *PARAMETER_TYPE: a name, an integer value and the kind of id it is
    Duplication,  // *PARAMETER_DUPLICATION: what a second definition of a name does
};

struct ParameterKeyword {
    ParameterKeywordKind kind = ParameterKeywordKind::Values;
    bool local = false;     // _LOCAL: seen in its own file and the files it includes
    bool mutable_ = false;  // _MUTABLE: later definitions of the name replace it without a word
};

// The keyword's meaning when its name (without '*', any case) is PARAMETER
// followed by options among EXPRESSION, TYPE, LOCAL, MUTABLE and NOECHO
// (which only silences the solver's echo), or PARAMETER_DUPLICATION.
// nullopt for every other name.
std::optional<ParameterKeyword> classify_parameter_keyword(std::string_view name);

// One definition as its card writes it, texts trimmed.
struct ParameterCard {
    std::uint64_t line_start = 0;  // the card line's first byte in the file
    std::string_view name;         // the name field: type letter, then the name
    std::string_view value;        // the value, or the expression
    std::string_view id_kind;      // *PARAMETER_TYPE: the kind of id
};

// The definitions of a *PARAMETER, *PARAMETER_EXPRESSION or *PARAMETER_TYPE
// block in card order. A slot whose name field is blank is no definition
// (a line of two pairs leaves the other two slots blank).
//   Values:     fields of 10 columns (20 in long format), eight a line:
//               name, value, name, value, ...; a line with a comma is free
//               format, its pieces taken in the same order.
//   Expression: the name in the first 10 columns (20 long), the expression
//               in the next 70. A comma inside the name columns makes the
//               line free format: the name up to the first comma, the
//               expression after it. A comma further right is part of the
//               expression (max(a,b)), never a field separator.
//   Type:       name, value and id kind, 10 columns each (20 long) or free format.
std::vector<ParameterCard> read_parameter_cards(std::string_view bytes, const BlockSpan& span,
                                                ParameterKeywordKind kind);

// *PARAMETER_DUPLICATION's flag as written (its first card's first field),
// with the line it stands on; the text is empty when the field is blank or
// the block has no card.
struct DuplicationCard {
    std::uint64_t line_start = 0;
    std::string_view text;
};
DuplicationCard read_duplication_card(std::string_view bytes, const BlockSpan& span);

}  // namespace morvik
