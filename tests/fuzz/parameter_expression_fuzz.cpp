// *PARAMETER_EXPRESSION arithmetic on any text, with names standing for an
// integer, a real, a character value, an unusable or an unknown parameter;
// the names an expression waits for; and the cards of the *PARAMETER family
// as the blocks of the input write them.
#include <cmath>
#include <string>
#include <variant>

#include "file/keyword_text.hpp"
#include "fuzz_input.hpp"
#include "params/cards.hpp"
#include "params/expression.hpp"
#include "platform/bytes.hpp"

using namespace morvik;

namespace {

NameValue look_up(std::string_view name) {
    NameValue v;
    switch (name.empty() ? 'x' : name[0] | 0x20) {
        case 'i': v.state = NameValue::State::Value; v.value = ParameterValue::of_integer(-3); break;
        case 'm': v.state = NameValue::State::Value; v.value = ParameterValue::of_integer(INT64_MIN); break;
        case 'r': v.state = NameValue::State::Value; v.value = ParameterValue::of_real(0.25); break;
        case 'c': v.state = NameValue::State::Value; v.value = ParameterValue::of_text("text"); break;
        case 'u': v.state = NameValue::State::Unusable; v.why = "has no value"; break;
        default: break;
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const auto kind = static_cast<ParameterKeywordKind>(in.byte() % 3);
    const std::string_view expression = in.until('\n');
    // The expression in a buffer of its own size: a read past its end is seen.
    const std::vector<char> own(expression.begin(), expression.end());
    const std::string_view text(own.data(), own.size());
    const auto result = evaluate_expression(text, &look_up);
    if (const Number* n = std::get_if<Number>(&result)) FUZZ_REQUIRE(n->is_integer || std::isfinite(n->real));
    (void)expression_names(text);

    KeywordText deck = keyword_text_from_source(SourceBytes::owned(in.rest()), "fuzz.k");
    for (const BlockSpan& span : deck.blocks) {
        for (const ParameterCard& card : read_parameter_cards(deck.bytes(), span, kind))
            FUZZ_REQUIRE(card.line_start < deck.bytes().size());
        (void)read_duplication_card(deck.bytes(), span);
        (void)classify_parameter_keyword(block_name_bytes(deck.bytes(), span));
    }
    return 0;
}
