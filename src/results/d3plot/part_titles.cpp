#include "results/d3plot/part_titles.hpp"

#include "platform/checked_size.hpp"

namespace morvik::d3plot {

namespace {

constexpr double kEndMarker = -999999.0;
constexpr std::int64_t kPartTitlesType = 90001;

}  // namespace

std::optional<PartTitles> find_part_titles(const ControlBlock& c, FileView first) {
    if (c.word_size != 4) return std::nullopt;
    const Words w(first, c.word_size);
    const std::uint64_t at = c.geometry_end;
    if (!w.holds(at + 2) || w.real(at) != kEndMarker || w.integer(at + 1) != kPartTitlesType) return std::nullopt;
    PartTitles t;
    t.count = w.clamped(at + 2);
    t.first = at + 3;
    const CheckedSize end = CheckedSize(t.first) + CheckedSize(t.count) * PartTitles::kRecordWords;
    if (!end.ok() || end.value() > w.count()) return std::nullopt;
    return t;
}

}  // namespace morvik::d3plot
