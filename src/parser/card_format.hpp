// The column layout of fixed-format cards: standard widths, or the solver's
// long format where every field is at least 20 columns wide.
#pragma once

#include <cstdint>

namespace morvik {

enum class CardFormat : std::uint8_t { Standard = 0, Long = 1 };

// The columns a field of standard width `width` takes in `format`. In long
// format every field is 20 columns wide and a wider field (a long text) keeps
// its width; a field of width 0 stays empty in both.
inline std::uint64_t column_width(std::uint64_t width, CardFormat format) {
    if (format == CardFormat::Standard || width == 0) return width;
    return width < 20 ? 20 : width;
}

}  // namespace morvik
