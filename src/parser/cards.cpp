#include "parser/cards.hpp"

namespace morvik {

namespace {

// offset + width * scale, held at the largest value instead of wrapping.
std::uint64_t clipped_add(std::uint64_t offset, std::uint64_t width, std::uint64_t scale) {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    if (width > (kMax - offset) / scale) return kMax;
    return offset + width * scale;
}

}  // namespace

std::string field_text(std::string_view bytes) {
    std::string_view t = trim_field(bytes);
    if (!is_valid_utf8(t)) return {};
    return std::string(t);
}

std::vector<std::vector<std::string>> raw_cards(std::string_view body, CardFormat format) {
    const std::size_t width = format == CardFormat::Long ? 20 : 8;
    std::vector<std::vector<std::string>> cards;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t nl = body.find('\n', pos);
        std::size_t line_end = nl == std::string_view::npos ? body.size() : nl;
        std::string_view line = body.substr(pos, line_end - pos);
        pos = nl == std::string_view::npos ? body.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        // Only a '$' in the very first column makes a comment here.
        if (line.empty() || line.front() == '$') continue;
        std::size_t q = 0;
        while (q < line.size() && (line[q] == ' ' || line[q] == '\t')) ++q;
        bool only_blank = true;
        for (std::size_t k = q; k < line.size(); ++k)
            if (!is_blank_byte(line[k])) { only_blank = false; break; }
        if (only_blank) continue;

        std::vector<std::string> card;
        if (line.find(',') != std::string_view::npos) {
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
            std::size_t start = 0;
            for (;;) {
                std::size_t comma = line.find(',', start);
                if (comma == std::string_view::npos) {
                    card.push_back(field_text(line.substr(start)));
                    break;
                }
                card.push_back(field_text(line.substr(start, comma - start)));
                start = comma + 1;
            }
        } else {
            while (!line.empty() && is_blank_byte(line.back())) line.remove_suffix(1);
            for (std::size_t s = 0; s < line.size(); s += width)
                card.push_back(field_text(line.substr(s, width)));
        }
        cards.push_back(std::move(card));
    }
    return cards;
}

std::vector<std::string_view> data_lines(std::string_view body) {
    std::vector<std::string_view> lines;
    for_each_data_line(body, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

std::optional<std::string_view> field_slice(std::string_view line, const std::vector<FieldSpec>& fields,
                                            std::size_t index, CardFormat format) {
    if (index >= fields.size()) return std::nullopt;
    if (line.find(',') != std::string_view::npos) {
        std::size_t start = 0;
        for (std::size_t k = 0; k < index; ++k) {
            std::size_t comma = line.find(',', start);
            if (comma == std::string_view::npos) return std::nullopt;
            start = comma + 1;
        }
        std::size_t comma = line.find(',', start);
        return line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    }
    const std::uint64_t scale = format == CardFormat::Long ? 2 : 1;
    // Widths come from user schemas and may be absurd: the sum stops growing
    // once past the line instead of wrapping round to a small offset.
    std::uint64_t start = 0;
    for (std::size_t k = 0; k < index && start < line.size(); ++k) start = clipped_add(start, fields[k].width, scale);
    if (start >= line.size()) return std::nullopt;
    return line.substr(start, clipped_add(0, fields[index].width, scale));
}

std::vector<std::string> split_fixed_widths(std::string_view line, const std::vector<std::uint64_t>& widths) {
    std::vector<std::string> out;
    out.reserve(widths.size());
    std::uint64_t offset = 0;
    for (std::uint64_t w : widths) {
        if (offset >= line.size()) out.emplace_back();
        else out.push_back(field_text(line.substr(offset, w)));
        offset = clipped_add(offset, w, 1);
    }
    return out;
}

}  // namespace morvik
