// Reading one card line into the slots of a schema card. Shared by the serial
// walk and the parallel chunk tasks so that both produce identical values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "parser/cards.hpp"
#include "parser/fields.hpp"
#include "schema/schema.hpp"

namespace morvik::columnar {

inline std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
    std::uint64_t s = a + b;
    return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

// One field of a card, laid out for one card format. Offsets saturate, so
// absurd user widths read as "past the end of every line" instead of wrapping.
struct FieldPlan {
    std::uint32_t column;  // position in the ColumnTable
    FieldKind kind;
    std::uint64_t count;   // slots of this field
    std::uint64_t start;   // byte offset of slot 0 in fixed format
    std::uint64_t width;   // columns in this card format
};

using CardPlan = std::vector<FieldPlan>;

// Plans for every card of a schema in one card format; columns are numbered
// in card order, then field order.
inline std::vector<CardPlan> plan_cards(const KeywordSchema& schema, CardFormat format) {
    std::vector<CardPlan> plans;
    plans.reserve(schema.cards.size());
    std::uint32_t column = 0;
    for (const auto& card : schema.cards) {
        CardPlan plan;
        plan.reserve(card.size());
        std::uint64_t offset = 0;
        for (const auto& f : card) {
            std::uint64_t w = column_width(f.width, format);
            std::uint64_t count = f.count == 0 ? 1 : f.count;
            plan.push_back(FieldPlan{column++, f.kind, count, offset, w});
            // count * w with saturation
            std::uint64_t span = (w != 0 && count > std::numeric_limits<std::uint64_t>::max() / w)
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : count * w;
            offset = add_sat(offset, span);
        }
        plans.push_back(std::move(plan));
    }
    return plans;
}

inline std::int64_t int_value(std::string_view bytes) {
    std::int64_t v = 0;
    return parse_int_field_into(bytes, v) ? v : 0;
}
inline double float_value(std::string_view bytes) {
    double v = 0.0;
    return parse_float_field_into(bytes, v) ? v : 0.0;
}

// Writes the `count` values of one field of one record.
//   Sink::int_row(column, count)   -> std::int64_t* (count slots to fill)
//   Sink::float_row(column, count) -> double*
//   Sink::text_row(column, count)  -> std::string*  (default-constructed texts)
template <class Sink>
inline void read_card_line(std::string_view line, const CardPlan& plan, Sink& sink) {
    const char* data = line.data();
    const std::size_t len = line.size();

    if (std::memchr(data, ',', len) != nullptr) {
        // Free format: slots take the comma-separated tokens in order; once
        // the token after the last comma has been taken, slots are empty.
        std::size_t pos = 0;
        bool exhausted = false;
        auto next_token = [&]() -> std::string_view {
            if (exhausted) return {};
            const void* c = std::memchr(data + pos, ',', len - pos);
            std::size_t stop = c ? static_cast<std::size_t>(static_cast<const char*>(c) - data) : len;
            std::string_view tok(data + pos, stop - pos);
            if (c) {
                pos = stop + 1;
            } else {
                exhausted = true;
            }
            return tok;
        };
        for (const FieldPlan& f : plan) {
            switch (f.kind) {
                case FieldKind::Int: {
                    std::int64_t* row = sink.int_row(f.column, f.count);
                    for (std::uint64_t k = 0; k < f.count; ++k) row[k] = exhausted ? 0 : int_value(next_token());
                    break;
                }
                case FieldKind::Float: {
                    double* row = sink.float_row(f.column, f.count);
                    for (std::uint64_t k = 0; k < f.count; ++k) row[k] = exhausted ? 0.0 : float_value(next_token());
                    break;
                }
                case FieldKind::Str: {
                    std::string* row = sink.text_row(f.column, f.count);
                    for (std::uint64_t k = 0; k < f.count && !exhausted; ++k) row[k] = field_text(next_token());
                    break;
                }
            }
        }
        return;
    }

    // Fixed columns: slot k of a field is [start + k*width, +width) clipped
    // to the line; a slot starting at or past the end is empty.
    for (const FieldPlan& f : plan) {
        std::uint64_t pos = f.start;
        switch (f.kind) {
            case FieldKind::Int: {
                std::int64_t* row = sink.int_row(f.column, f.count);
                for (std::uint64_t k = 0; k < f.count; ++k, pos = add_sat(pos, f.width)) {
                    if (pos >= len) {
                        std::fill(row + k, row + f.count, std::int64_t{0});
                        break;
                    }
                    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(f.width, len - pos));
                    row[k] = int_value(std::string_view(data + pos, n));
                }
                break;
            }
            case FieldKind::Float: {
                double* row = sink.float_row(f.column, f.count);
                for (std::uint64_t k = 0; k < f.count; ++k, pos = add_sat(pos, f.width)) {
                    if (pos >= len) {
                        std::fill(row + k, row + f.count, 0.0);
                        break;
                    }
                    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(f.width, len - pos));
                    row[k] = float_value(std::string_view(data + pos, n));
                }
                break;
            }
            case FieldKind::Str: {
                std::string* row = sink.text_row(f.column, f.count);
                for (std::uint64_t k = 0; k < f.count && pos < len; ++k, pos = add_sat(pos, f.width)) {
                    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(f.width, len - pos));
                    row[k] = field_text(std::string_view(data + pos, n));
                }
                break;
            }
        }
    }
}

// Grows a column by one record of `count` values and returns where they go.
// A count beyond what memory can hold is an allocation failure, never a
// wrapped-around size.
template <class Vec>
inline auto grow_row(Vec& v, std::uint64_t count) -> decltype(v.data()) {
    const std::size_t at = v.size();
    if (count > v.max_size() - at) throw std::bad_alloc();
    v.resize(at + static_cast<std::size_t>(count));
    return v.data() + at;
}

// Appends records to whole columns (serial walk, and the per-chunk partial
// columns of text cards).
struct AppendSink {
    std::vector<Column>* columns;

    std::int64_t* int_row(std::uint32_t c, std::uint64_t count) { return grow_row((*columns)[c].ints, count); }
    double* float_row(std::uint32_t c, std::uint64_t count) { return grow_row((*columns)[c].floats, count); }
    std::string* text_row(std::uint32_t c, std::uint64_t count) { return grow_row((*columns)[c].texts, count); }
};

// Writes record `record` straight into columns allocated at their final
// length (the numeric parallel path).
struct DirectSink {
    std::int64_t* const* ints;   // per column, or null
    double* const* floats;       // per column, or null
    const std::uint64_t* counts; // per column
    std::uint64_t record = 0;

    std::int64_t* int_row(std::uint32_t c, std::uint64_t) { return ints[c] + record * counts[c]; }
    double* float_row(std::uint32_t c, std::uint64_t) { return floats[c] + record * counts[c]; }
    std::string* text_row(std::uint32_t, std::uint64_t) { return nullptr; }  // never: numeric cards only
};

}  // namespace morvik::columnar
