// Reading one card line into the slots of a schema card. Shared by the serial
// walk and the parallel chunk tasks so that both produce identical values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parser/cards.hpp"
#include "parser/fields.hpp"
#include "parser/slot16.hpp"
#include "parser/slot8.hpp"
#include "schema/schema.hpp"

namespace morvik::columnar {

inline std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
    std::uint64_t s = a + b;
    return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

// One field of a card, laid out for one card format. Offsets saturate, so
// absurd user widths read as "past the end of every line" instead of wrapping.
// A blank slot (or one past the end of the line) reads as the field's
// default; a slot that holds something unreadable reads as 0, 0.0 or "".
struct FieldPlan {
    std::uint32_t column;  // position in the ColumnTable
    FieldKind kind;
    std::uint64_t count;   // slots of this field
    std::uint64_t start;   // byte offset of slot 0 in fixed format
    std::uint64_t width;   // columns in this card format
    std::uint64_t token = 0;  // comma-separated token of slot 0 in free format
    std::int64_t default_int = 0;
    double default_float = 0.0;
    const std::string* default_text = nullptr;  // none: the empty text
    // The card's one field, a text: the line is read by its columns even
    // when it holds a comma ("Steel, DP600 left" is a heading, not two
    // free-format values). See mark_text_card.
    bool text_line = false;
};

using CardPlan = std::vector<FieldPlan>;

// A library card of one text field (a heading, a title) is read whole: the
// solver reads such a line as text, commas and all. User schemas keep the
// plain rule (a comma makes a line free format), which their writer relies
// on to write texts of any length.
inline void mark_text_card(CardPlan& plan) {
    if (plan.size() == 1 && plan[0].kind == FieldKind::Str && plan[0].count == 1) plan[0].text_line = true;
}

// Lays the fields of one card end to end in one card format.
class CardPlanner {
public:
    explicit CardPlanner(CardFormat format) : format_(format) {}

    FieldPlan& add(CardPlan& plan, std::uint32_t column, FieldKind kind, std::uint64_t width, std::uint64_t count) {
        const std::uint64_t w = column_width(width, format_);
        count = count == 0 ? 1 : count;
        plan.push_back(FieldPlan{column, kind, count, offset_, w, token_});
        // count * w with saturation
        const std::uint64_t span = (w != 0 && count > std::numeric_limits<std::uint64_t>::max() / w)
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : count * w;
        offset_ = add_sat(offset_, span);
        token_ = add_sat(token_, count);
        return plan.back();
    }

private:
    CardFormat format_;
    std::uint64_t offset_ = 0;
    std::uint64_t token_ = 0;
};

// Plans for every card of a schema in one card format; columns are numbered
// in card order, then field order.
inline std::vector<CardPlan> plan_cards(const KeywordSchema& schema, CardFormat format) {
    std::vector<CardPlan> plans;
    plans.reserve(schema.cards.size());
    std::uint32_t column = 0;
    for (const auto& card : schema.cards) {
        CardPlan plan;
        plan.reserve(card.size());
        CardPlanner planner(format);
        for (const auto& f : card) planner.add(plan, column++, f.kind, f.width, f.count);
        plans.push_back(std::move(plan));
    }
    return plans;
}

// Slot readers: the parsed value, the field's default for a blank slot, and
// 0 / 0.0 for anything unreadable. The blank check runs only once the fast
// parse has failed, so well-formed numbers pay nothing for it.
inline std::int64_t int_value(std::string_view bytes, std::int64_t blank_value = 0) {
    std::int64_t v = 0;
    if (parse_int_field_into(bytes, v)) return v;
    return trim_field(bytes).empty() ? blank_value : 0;
}
inline double float_value(std::string_view bytes, double blank_value = 0.0) {
    double v = 0.0;
    if (parse_float_field_into(bytes, v)) return v;
    return trim_field(bytes).empty() ? blank_value : 0.0;
}
inline std::string text_value(std::string_view bytes, const std::string* blank_value) {
    std::string_view t = trim_field(bytes);
    if (t.empty()) return blank_value ? *blank_value : std::string();
    return decode_text(t);
}
inline std::string default_text(const FieldPlan& f) { return f.default_text ? *f.default_text : std::string(); }

// The raw bytes of slot 0 of a field in a card line: its comma-separated
// token in a free-format line, else its columns clipped to the line. None
// when the line ends before the slot.
inline std::optional<std::string_view> slot_bytes(std::string_view line, const FieldPlan& f) {
    if (!f.text_line && line.find(',') != std::string_view::npos) {
        std::size_t start = 0;
        for (std::uint64_t k = 0; k < f.token; ++k) {
            const std::size_t comma = line.find(',', start);
            if (comma == std::string_view::npos) return std::nullopt;
            start = comma + 1;
        }
        const std::size_t comma = line.find(',', start);
        return line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    }
    if (f.start >= line.size()) return std::nullopt;
    return line.substr(static_cast<std::size_t>(f.start),
                       static_cast<std::size_t>(std::min<std::uint64_t>(f.width, line.size() - f.start)));
}

// Writes the `count` values of one field of one record.
//   Sink::int_row(column, count)   -> std::int64_t* (count slots to fill)
//   Sink::float_row(column, count) -> double*
//   Sink::text_row(column, count)  -> std::string*  (default-constructed texts)
template <class Sink>
inline void read_card_line(std::string_view line, std::span<const FieldPlan> plan, Sink& sink) {
    const char* data = line.data();
    const std::size_t len = line.size();

    if (std::memchr(data, ',', len) != nullptr && !(plan.size() == 1 && plan[0].text_line)) {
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
                    for (std::uint64_t k = 0; k < f.count; ++k)
                        row[k] = exhausted ? f.default_int : int_value(next_token(), f.default_int);
                    break;
                }
                case FieldKind::Float: {
                    double* row = sink.float_row(f.column, f.count);
                    for (std::uint64_t k = 0; k < f.count; ++k)
                        row[k] = exhausted ? f.default_float : float_value(next_token(), f.default_float);
                    break;
                }
                case FieldKind::Str: {
                    std::string* row = sink.text_row(f.column, f.count);
                    for (std::uint64_t k = 0; k < f.count; ++k)
                        row[k] = exhausted ? default_text(f) : text_value(next_token(), f.default_text);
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
                        std::fill(row + k, row + f.count, f.default_int);
                        break;
                    }
                    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(f.width, len - pos));
                    row[k] = int_value(std::string_view(data + pos, n), f.default_int);
                }
                break;
            }
            case FieldKind::Float: {
                double* row = sink.float_row(f.column, f.count);
                for (std::uint64_t k = 0; k < f.count; ++k, pos = add_sat(pos, f.width)) {
                    if (pos >= len) {
                        std::fill(row + k, row + f.count, f.default_float);
                        break;
                    }
                    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(f.width, len - pos));
                    row[k] = float_value(std::string_view(data + pos, n), f.default_float);
                }
                break;
            }
            case FieldKind::Str: {
                std::string* row = sink.text_row(f.column, f.count);
                for (std::uint64_t k = 0; k < f.count; ++k, pos = add_sat(pos, f.width)) {
                    if (pos >= len) {
                        row[k] = default_text(f);
                        continue;
                    }
                    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(f.width, len - pos));
                    row[k] = text_value(std::string_view(data + pos, n), f.default_text);
                }
                break;
            }
        }
    }
}

// Writes the defaults of every field of a card: the values of a card that is
// absent from its record.
template <class Sink>
inline void fill_card_defaults(std::span<const FieldPlan> plan, Sink& sink) {
    for (const FieldPlan& f : plan) {
        switch (f.kind) {
            case FieldKind::Int: std::fill_n(sink.int_row(f.column, f.count), f.count, f.default_int); break;
            case FieldKind::Float: std::fill_n(sink.float_row(f.column, f.count), f.count, f.default_float); break;
            case FieldKind::Str: {
                std::string* row = sink.text_row(f.column, f.count);
                for (std::uint64_t k = 0; k < f.count; ++k) row[k] = default_text(f);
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

// A numeric card plan bound to the columns of a DirectSink, for the line
// nearly every record of a mesh is: fixed columns, no comma. The slots the
// line holds whole are read run by run (adjacent 8-byte integer slots, two
// at a time; adjacent 16-byte float slots), with no clipping, no look-up of
// a column per field and no dispatch per slot; the slots past its end (a
// node line without TC and RC, a shell of four nodes) take their defaults.
// Every value is the one read_card_line gives: a kernel that refuses a slot
// hands it to the same slot reader read_card_line calls.
struct DirectRun {
    enum class Op : std::uint8_t { Ints8, Floats16, Other };
    Op op;
    std::uint32_t at;     // byte offset of the first slot
    std::uint32_t first;  // slots [first, first + count) of the card
    std::uint32_t count;
};

// The slots of a bound card, one entry per slot in each array (the loops
// over a run touch `out` alone).
struct DirectCard {
    std::vector<DirectRun> runs;
    std::vector<void*> out;  // the value of record r goes to out[r * stride] (std::int64_t* or double*)
    std::vector<std::uint64_t> stride;
    std::vector<std::uint32_t> at, width;  // bytes
    std::vector<std::int64_t> default_int;
    std::vector<double> default_float;
    std::vector<char> is_int;
    std::vector<std::uint32_t> end;       // the furthest at + width of slots 0..k: never decreases
    std::vector<std::uint16_t> whole;     // per line length below `length` (up to 4 KiB): the slots it holds whole
    std::uint64_t length = UINT64_MAX;    // shortest line holding every slot (none for a card not usable)
    bool usable = false;                  // numeric fields only, every slot within reach
    bool unit = false;                    // every stride 1 (fields of one slot each)
};

// The slots a line of `length` bytes holds whole, counted as the longest
// prefix of the card's slots that ends within the line.
inline std::uint32_t whole_slots(const DirectCard& card, std::size_t length) {
    if (length < card.whole.size()) return card.whole[length];
    return static_cast<std::uint32_t>(std::upper_bound(card.end.begin(), card.end.end(), length) - card.end.begin());
}

inline DirectCard bind_direct_card(std::span<const FieldPlan> plan, const DirectSink& sink) {
    // Cards of a thousand slots at most, all within 4 GiB of the line's
    // start (user schemas may give absurd counts and widths): others keep
    // read_card_line.
    constexpr std::uint64_t kMaxSlots = 1024;
    DirectCard card;
    std::uint64_t length = 0;
    std::uint64_t slots = 0;
    for (const FieldPlan& f : plan) {
        if (f.kind == FieldKind::Str || f.count > kMaxSlots - slots || f.start > UINT32_MAX ||
            f.width > UINT32_MAX / kMaxSlots)
            return card;
        slots += f.count;
        length = std::max(length, f.start + f.count * f.width);
    }
    if (length > UINT32_MAX) return card;
    card.unit = true;
    for (const FieldPlan& f : plan) {
        for (std::uint64_t k = 0; k < f.count; ++k) {
            const bool is_int = f.kind == FieldKind::Int;
            const auto at = static_cast<std::uint32_t>(f.start + k * f.width);
            const auto width = static_cast<std::uint32_t>(f.width);
            const DirectRun::Op op = is_int && width == 8     ? DirectRun::Op::Ints8
                                     : !is_int && width == 16 ? DirectRun::Op::Floats16
                                                              : DirectRun::Op::Other;
            const auto index = static_cast<std::uint32_t>(card.out.size());
            card.out.push_back(is_int ? static_cast<void*>(sink.ints[f.column] + k)
                                      : static_cast<void*>(sink.floats[f.column] + k));
            card.stride.push_back(sink.counts[f.column]);
            card.unit = card.unit && sink.counts[f.column] == 1;
            card.at.push_back(at);
            card.width.push_back(width);
            card.default_int.push_back(f.default_int);
            card.default_float.push_back(f.default_float);
            card.is_int.push_back(is_int);
            // Planned slots lie end to end; the running maximum keeps the
            // prefix search sound for any layout.
            card.end.push_back(std::max(at + width, card.end.empty() ? 0u : card.end.back()));
            if (!card.runs.empty()) {
                DirectRun& last = card.runs.back();
                const std::uint32_t before = last.first + last.count - 1;
                if (last.op == op && (op == DirectRun::Op::Other || card.at[before] + card.width[before] == at)) {
                    ++last.count;
                    continue;
                }
            }
            card.runs.push_back(DirectRun{op, at, index, 1});
        }
    }
    card.length = length;
    card.usable = true;
    if (length <= 4096) {
        card.whole.resize(static_cast<std::size_t>(length));
        for (std::size_t n = 0; n < card.whole.size(); ++n)
            card.whole[n] = static_cast<std::uint16_t>(
                std::upper_bound(card.end.begin(), card.end.end(), n) - card.end.begin());
    }
    return card;
}

namespace detail {

template <bool Unit, class T>
inline T& slot_value(void* column, const std::uint64_t* stride, std::uint64_t record) {
    return static_cast<T*>(column)[Unit ? record : record * *stride];
}

// Slot k of a bound card read by the slot readers read_card_line calls: for
// the slots the kernels refuse. Out of line, so that the loops calling the
// kernels keep their registers.
[[gnu::noinline]] inline void read_direct_slot(const char* data, const DirectCard& card, std::uint32_t k,
                                                         std::uint64_t r) {
    const std::string_view slot(data + card.at[k], card.width[k]);
    const std::uint64_t at = r * card.stride[k];
    if (card.is_int[k]) {
        static_cast<std::int64_t*>(card.out[k])[at] = int_value(slot, card.default_int[k]);
    } else {
        static_cast<double*>(card.out[k])[at] = float_value(slot, card.default_float[k]);
    }
}

// The first `whole` slots of the card (all in the line) as record r.
template <bool Unit>
[[gnu::noinline]] inline void read_direct_runs(const char* data, const DirectCard& card, std::uint64_t r,
                                               std::uint32_t whole) {
    void* const* const out = card.out.data();
    const std::uint64_t* const stride = card.stride.data();
    for (const DirectRun& run : card.runs) {
        if (run.first >= whole) break;
        const char* p = data + run.at;
        const std::uint32_t end = std::min(run.first + run.count, whole);
        std::uint32_t k = run.first;
        switch (run.op) {
            case DirectRun::Op::Ints8:
                for (; k + 1 < end; k += 2, p += 16) {
                    std::int64_t a, b;
                    if (slot8::read_pair(p, a, b)) [[likely]] {
                        slot_value<Unit, std::int64_t>(out[k], stride + k, r) = a;
                        slot_value<Unit, std::int64_t>(out[k + 1], stride + k + 1, r) = b;
                    } else {
                        read_direct_slot(data, card, k, r);
                        read_direct_slot(data, card, k + 1, r);
                    }
                }
                if (k < end) {
                    std::int64_t a;
                    if (slot8::read(p, a)) [[likely]] {
                        slot_value<Unit, std::int64_t>(out[k], stride + k, r) = a;
                    } else {
                        read_direct_slot(data, card, k, r);
                    }
                }
                break;
            case DirectRun::Op::Floats16:
                for (; k < end; ++k, p += 16) {
                    double x;
                    if (slot16::read(p, x)) [[likely]] {
                        slot_value<Unit, double>(out[k], stride + k, r) = x;
                    } else {
                        read_direct_slot(data, card, k, r);
                    }
                }
                break;
            case DirectRun::Op::Other:
                for (; k < end; ++k) read_direct_slot(data, card, k, r);
                break;
        }
    }
}

}  // namespace detail

namespace detail {
// read_card_line into the columns of a DirectSink as record `record`: the
// lines the bound runs do not take. Out of line, as read_direct_slot.
[[gnu::noinline]] inline void read_card_line_at(std::string_view line, std::span<const FieldPlan> plan,
                                                const DirectSink& columns, std::uint64_t record) {
    DirectSink sink = columns;
    sink.record = record;
    read_card_line(line, plan, sink);
}
}  // namespace detail

namespace detail {
// The slots from `whole` on of a line too short for them: clipped to the
// line (read_card_line reads the bytes a slot has), or their defaults once
// past its end.
[[gnu::noinline]] inline void read_direct_tail(std::string_view line, const DirectCard& card, std::uint32_t whole,
                                               std::uint64_t r) {
    for (std::uint32_t k = whole; k < card.out.size(); ++k) {
        const std::uint64_t at = r * card.stride[k];
        if (card.at[k] < line.size()) {
            const std::string_view slot = line.substr(card.at[k], card.width[k]);
            if (card.is_int[k]) {
                static_cast<std::int64_t*>(card.out[k])[at] = int_value(slot, card.default_int[k]);
            } else {
                static_cast<double*>(card.out[k])[at] = float_value(slot, card.default_float[k]);
            }
        } else if (card.is_int[k]) {
            static_cast<std::int64_t*>(card.out[k])[at] = card.default_int[k];
        } else {
            static_cast<double*>(card.out[k])[at] = card.default_float[k];
        }
    }
}
}  // namespace detail

// Reads one card line as record `record` of the columns: the bound runs
// unless the line is free format. Always inlined into the line walk.
[[gnu::always_inline]] inline void read_direct_line(std::string_view line, bool has_comma, const DirectCard& card,
                             std::span<const FieldPlan> plan, const DirectSink& columns, std::uint64_t record) {
    if (has_comma || !card.usable) [[unlikely]] {
        detail::read_card_line_at(line, plan, columns, record);
        return;
    }
    const bool all = line.size() >= card.length;
    const std::uint32_t whole = all ? static_cast<std::uint32_t>(card.out.size()) : whole_slots(card, line.size());
    if (card.unit) {
        detail::read_direct_runs<true>(line.data(), card, record, whole);
    } else {
        detail::read_direct_runs<false>(line.data(), card, record, whole);
    }
    if (!all) detail::read_direct_tail(line, card, whole, record);
}

}  // namespace morvik::columnar
