#include "params/cards.hpp"

#include "parser/ascii.hpp"
#include "parser/cards.hpp"

namespace morvik {

std::optional<ParameterKeyword> classify_parameter_keyword(std::string_view name) {
    constexpr std::string_view stem = "PARAMETER";
    if (name.size() > stem.size() && name.back() == '+') name.remove_suffix(1);  // long format
    if (name.size() < stem.size() || !ascii_iequals(name.substr(0, stem.size()), stem)) return std::nullopt;
    std::string_view rest = name.substr(stem.size());
    ParameterKeyword k;
    if (rest.empty()) return k;
    if (rest.front() != '_') return std::nullopt;
    if (ascii_iequals(rest, "_DUPLICATION")) return ParameterKeyword{ParameterKeywordKind::Duplication};
    bool kind_set = false;
    while (!rest.empty()) {
        if (rest.front() != '_') return std::nullopt;
        rest.remove_prefix(1);
        const std::size_t end = rest.find('_');
        const std::string_view word = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (ascii_iequals(word, "LOCAL")) {
            k.local = true;
        } else if (ascii_iequals(word, "MUTABLE")) {
            k.mutable_ = true;
        } else if (ascii_iequals(word, "NOECHO")) {
            // Only what the solver prints changes.
        } else if (!kind_set && ascii_iequals(word, "EXPRESSION")) {
            k.kind = ParameterKeywordKind::Expression;
            kind_set = true;
        } else if (!kind_set && ascii_iequals(word, "TYPE")) {
            k.kind = ParameterKeywordKind::Type;
            kind_set = true;
        } else {
            return std::nullopt;
        }
    }
    return k;
}

namespace {

std::uint64_t offset_in(std::string_view bytes, std::string_view line) {
    return static_cast<std::uint64_t>(line.data() - bytes.data());
}

// The fixed slot [k*w, (k+1)*w) of a line, clipped; empty past its end.
std::string_view fixed_slot(std::string_view line, std::size_t k, std::uint64_t w) {
    const std::uint64_t start = static_cast<std::uint64_t>(k) * w;
    if (start >= line.size()) return {};
    return line.substr(start, w);
}

// The comma-separated pieces of a free-format line.
std::vector<std::string_view> pieces(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            out.push_back(line.substr(start));
            return out;
        }
        out.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

void read_values_line(std::string_view bytes, std::string_view line, CardFormat format,
                      std::vector<ParameterCard>& out) {
    constexpr std::size_t kSlots = 8;  // four name/value pairs
    std::string_view slot[kSlots];
    if (line.find(',') != std::string_view::npos) {
        std::vector<std::string_view> p = pieces(line);
        for (std::size_t k = 0; k < kSlots && k < p.size(); ++k) slot[k] = p[k];
    } else {
        const std::uint64_t w = column_width(10, format);
        for (std::size_t k = 0; k < kSlots; ++k) slot[k] = fixed_slot(line, k, w);
    }
    for (std::size_t k = 0; k < kSlots; k += 2) {
        ParameterCard c;
        c.line_start = offset_in(bytes, line);
        c.name = trim_field(slot[k]);
        c.value = trim_field(slot[k + 1]);
        if (!c.name.empty()) out.push_back(c);
    }
}

void read_expression_line(std::string_view bytes, std::string_view line, CardFormat format,
                          std::vector<ParameterCard>& out) {
    const std::uint64_t w = column_width(10, format);
    ParameterCard c;
    c.line_start = offset_in(bytes, line);
    const std::string_view head = line.substr(0, w);
    const std::size_t comma = head.find(',');
    if (comma != std::string_view::npos) {
        c.name = trim_field(line.substr(0, comma));
        c.value = trim_field(line.substr(comma + 1));
    } else {
        c.name = trim_field(head);
        c.value = w < line.size() ? trim_field(line.substr(w, column_width(70, format))) : std::string_view();
    }
    if (!c.name.empty()) out.push_back(c);
}

void read_type_line(std::string_view bytes, std::string_view line, CardFormat format,
                    std::vector<ParameterCard>& out) {
    static constexpr std::uint64_t kWidths[3] = {10, 10, 10};
    auto field = [&](std::size_t k) {
        std::optional<std::string_view> f = field_slice(line, kWidths, k, format);
        return f ? trim_field(*f) : std::string_view();
    };
    ParameterCard c;
    c.line_start = offset_in(bytes, line);
    c.name = field(0);
    c.value = field(1);
    c.id_kind = field(2);
    if (!c.name.empty()) out.push_back(c);
}

}  // namespace

std::vector<ParameterCard> read_parameter_cards(std::string_view bytes, const BlockSpan& span,
                                                ParameterKeywordKind kind) {
    std::vector<ParameterCard> out;
    const std::string_view body = block_body(bytes, span);
    for_each_data_line(body, [&](std::string_view line) {
        switch (kind) {
            case ParameterKeywordKind::Values: read_values_line(bytes, line, span.card_format, out); break;
            case ParameterKeywordKind::Expression: read_expression_line(bytes, line, span.card_format, out); break;
            case ParameterKeywordKind::Type: read_type_line(bytes, line, span.card_format, out); break;
            case ParameterKeywordKind::Duplication: break;
        }
    });
    return out;
}

DuplicationCard read_duplication_card(std::string_view bytes, const BlockSpan& span) {
    DuplicationCard card;
    card.line_start = span.keyword_line_start;
    static constexpr std::uint64_t kWidths[1] = {10};
    for_each_data_line(block_body(bytes, span), [&](std::string_view line) {
        card.line_start = offset_in(bytes, line);
        std::optional<std::string_view> f = field_slice(line, kWidths, 0, span.card_format);
        card.text = f ? trim_field(*f) : std::string_view();
        return false;
    });
    return card;
}

}  // namespace morvik
