#include "parser/cards.hpp"

#include <algorithm>

namespace morvik {

namespace {

// offset + width, held at the largest value instead of wrapping.
std::uint64_t clipped_add(std::uint64_t offset, std::uint64_t width) {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    return width > kMax - offset ? kMax : offset + width;
}

// One line of raw_cards: comma-split, or fixed chunks of `width`, or cut as
// `cut` says.
std::vector<std::string> raw_card(std::string_view line, std::size_t width, const LineCut* cut) {
    std::vector<std::string> card;
    if (cut != nullptr && cut->whole) {
        card.push_back(field_text(line));
        return card;
    }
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
        return card;
    }
    while (!line.empty() && is_blank_byte(line.back())) line.remove_suffix(1);
    if (cut != nullptr) {
        for (const auto& [start, w] : cut->columns) {
            if (start >= line.size()) break;
            card.push_back(field_text(line.substr(static_cast<std::size_t>(start),
                                                  static_cast<std::size_t>(std::min<std::uint64_t>(w, line.size() - start)))));
        }
        return card;
    }
    for (std::size_t s = 0; s < line.size(); s += width) card.push_back(field_text(line.substr(s, width)));
    return card;
}

}  // namespace

std::vector<std::vector<std::string>> raw_cards(std::string_view body, CardFormat format) {
    return raw_cards(body, format, {});
}

std::vector<std::vector<std::string>> raw_cards(std::string_view body, CardFormat format,
                                                std::span<const LineCut> cuts) {
    const std::size_t width = format == CardFormat::Long ? 20 : 8;
    std::vector<std::vector<std::string>> cards;
    std::size_t next_cut = 0;
    for_each_raw_card_line(body, [&](std::string_view line) {
        const auto line_start = static_cast<std::uint64_t>(line.data() - body.data());
        const char* e = line.data() + line.size();
        if (skip_spaces_and_tabs(line.data(), e) == e && std::all_of(line.begin(), line.end(), is_blank_byte)) {
            cards.emplace_back();  // a blank card
            return;
        }
        while (next_cut < cuts.size() && cuts[next_cut].line_start < line_start) ++next_cut;
        const LineCut* cut = next_cut < cuts.size() && cuts[next_cut].line_start == line_start ? &cuts[next_cut] : nullptr;
        cards.push_back(raw_card(line, width, cut));
    });
    return cards;
}

std::vector<std::string_view> data_lines(std::string_view body) {
    std::vector<std::string_view> lines;
    for_each_data_line(body, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

bool holds_encrypted_section(std::string_view body) {
    bool encrypted = false;
    for_each_data_line(body, [](std::string_view) {}, encrypted);
    return encrypted;
}

bool is_card_line(std::string_view line) {
    const char* e = line.data() + line.size();
    const char* q = skip_spaces_and_tabs(line.data(), e);
    return q < e && *q != '$';
}

std::optional<std::string_view> field_slice(std::string_view line, std::span<const std::uint64_t> widths,
                                            std::size_t index, CardFormat format) {
    if (index >= widths.size()) return std::nullopt;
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
    // Widths may come from user schemas and be absurd: the sum stops growing
    // once past the line instead of wrapping round to a small offset.
    std::uint64_t start = 0;
    for (std::size_t k = 0; k < index && start < line.size(); ++k)
        start = clipped_add(start, column_width(widths[k], format));
    if (start >= line.size()) return std::nullopt;
    return line.substr(start, column_width(widths[index], format));
}

std::vector<std::string> split_fixed_widths(std::string_view line, const std::vector<std::uint64_t>& widths) {
    std::vector<std::string> out;
    out.reserve(widths.size());
    std::uint64_t offset = 0;
    for (std::uint64_t w : widths) {
        if (offset >= line.size()) out.emplace_back();
        else out.push_back(field_text(line.substr(offset, w)));
        offset = clipped_add(offset, w);
    }
    return out;
}

}  // namespace morvik
