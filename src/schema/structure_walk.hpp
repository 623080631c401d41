// Walking one block by its card structure: which line is which card of which
// record. Every reader of built-in keywords goes through this walk (the
// columns of a table, a field's line, the references of a block), so they
// all see the same cards.
//
// The walk reports to a visitor:
//   record_begin(record, line)  a record starts at data line `line`
//   row_begin(group)            a row of a table or a repetition of a set opens
//   card(card, line)            card `card` is data line `line` of the current row
//   series(card, line, n)       data line `line` holds the next n values of a series
//   text(card, first, end)      data lines [first, end) are the text of card `card`
//   title(line)                 data line `line` is the block's title line
//   record_end()
//   done()                      true stops the walk before the next record
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/cards.hpp"
#include "parser/fields.hpp"
#include "schema/structure.hpp"

namespace morvik {

// Whether a solid element's first line holds its ids alone (EID, PID), so
// that its nodes stand on the next line: the two-line form.
inline bool solid_ids_only(const CardStructure& s, std::string_view line, CardFormat format) {
    if (s.solid_head == 0) return false;
    if (line.find(',') != std::string_view::npos) {
        // Free format: nothing but blanks after the second value.
        std::size_t commas = 0;
        for (char c : line) {
            if (c == ',') {
                ++commas;
                continue;
            }
            if (commas >= 2 && !is_blank_byte(c)) return false;
        }
        return true;
    }
    const columnar::CardPlan& head = s.cards[s.solid_head].plans[static_cast<std::size_t>(format)];
    const std::uint64_t end = head.empty() ? 0 : head.back().start + head.back().width;
    for (std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(end, line.size())); i < line.size(); ++i)
        if (!is_blank_byte(line[i])) return false;
    return true;
}

namespace detail {

// A walker's vectors. A deck's checks walk tens of thousands of small
// blocks, where allocating and freeing a walker's few vectors is a good
// part of the walk: each thread keeps the vectors of its finished walkers
// and hands them to its next ones (nested walkers take their own).
struct WalkerBuffers {
    std::vector<std::string_view> lines;
    std::vector<ExprValue> slots;
    std::vector<std::string> texts;
    std::vector<char> owned;
};
std::unique_ptr<WalkerBuffers> take_walker_buffers();
void give_walker_buffers(std::unique_ptr<WalkerBuffers> buffers);

}  // namespace detail

class BlockWalker {
public:
    BlockWalker(const CardStructure& s, std::string_view body, CardFormat format, const BlockForm& form)
        : s_(s),
          format_(format),
          form_(form),
          buffers_(detail::take_walker_buffers()),
          lines_(buffers_->lines),
          slots_(buffers_->slots),
          texts_(buffers_->texts),
          owned_(buffers_->owned),
          rest_(body) {
        lines_.clear();
    }
    ~BlockWalker() { detail::give_walker_buffers(std::move(buffers_)); }
    BlockWalker(const BlockWalker&) = delete;
    BlockWalker& operator=(const BlockWalker&) = delete;

    // The data lines split off so far: every line the walk has reached.
    const std::vector<std::string_view>& lines() const { return lines_; }
    // Every data line of the body.
    const std::vector<std::string_view>& all_lines() const {
        while (!rest_.empty()) split_more();
        return lines_;
    }
    CardFormat format() const { return format_; }

    // Whether the block's element records are written in the two-line form:
    // its first record line holds nothing beyond the two id fields.
    bool two_line() const { return two_line_; }

    template <class V>
    void walk(V& v);

private:
    struct Snapshot {
        std::vector<ExprValue> values;
        std::vector<std::string> texts;
        std::vector<char> owned;
    };

    const CardStructure& s_;
    CardFormat format_;
    const BlockForm& form_;
    std::unique_ptr<detail::WalkerBuffers> buffers_;
    std::vector<std::string_view>& lines_;
    std::size_t pos_ = 0;
    bool two_line_ = false;
    // The values expressions read: one per slot; texts read from lines are
    // held in texts_ (owned_ marks those).
    std::vector<ExprValue>& slots_;
    std::vector<std::string>& texts_;
    std::vector<char>& owned_;
    // Data lines are split off the body as the walk reaches them, in batches
    // that double: a walk that stops early (the field of the first record of
    // a block of a million lines) splits only the lines it reads.
    mutable std::string_view rest_;  // the body after the lines split off
    mutable std::size_t batch_ = 64;

    bool more() const { return has_line(pos_); }
    bool has_line(std::size_t at) const {
        while (at >= lines_.size()) {
            if (rest_.empty()) return false;
            split_more();
        }
        return true;
    }

    // The slots of data line `line` read as `card` up to its last non-blank one.
    std::size_t filled_slots(std::uint32_t card, std::size_t line) const {
        const columnar::CardPlan& plan = s_.cards[card].plans[static_cast<std::size_t>(format_)];
        for (std::size_t k = plan.size(); k > 0; --k) {
            const std::optional<std::string_view> bytes = columnar::slot_bytes(lines_[line], plan[k - 1]);
            if (bytes && !trim_field(*bytes).empty()) return k;
        }
        return 0;
    }

    // Splits off the next batch of card lines, with the blank cards among
    // them. A batch ends after a card line, never inside a blank run: whether
    // blank lines are cards depends on whether a card line follows them.
    void split_more() const {
        std::size_t cards = 0;
        const char* stop = nullptr;
        const bool whole = for_each_data_line(rest_, [&](std::string_view line) {
            lines_.push_back(line);
            if (!is_card_line(line) || ++cards < batch_) return true;
            stop = line.data() + line.size();
            return false;
        });
        const char* end = rest_.data() + rest_.size();
        const char* nl = whole ? nullptr : static_cast<const char*>(std::memchr(stop, '\n', static_cast<std::size_t>(end - stop)));
        rest_ = nl ? std::string_view(nl + 1, static_cast<std::size_t>(end - nl - 1)) : std::string_view();
        if (batch_ < (std::size_t{1} << 20)) batch_ *= 2;
    }

    ExprValue eval(std::int32_t expr) const {
        if (expr < 0 || static_cast<std::size_t>(expr) >= s_.code.size()) return {};
        ExprScope scope{slots_, s_.constants, form_.words, more()};
        return evaluate(s_.code[static_cast<std::size_t>(expr)], scope);
    }
    std::uint64_t count(std::int32_t expr) const {
        return expr < 0 ? std::numeric_limits<std::uint64_t>::max() : count_of(eval(expr));
    }

    void reset_slots() {
        slots_ = s_.slot_init;
        texts_.assign(slots_.size(), std::string());
        owned_.assign(slots_.size(), 0);
    }
    Snapshot snapshot() const { return Snapshot{slots_, texts_, owned_}; }
    void restore(const Snapshot& snap) {
        slots_ = snap.values;
        texts_ = snap.texts;
        owned_ = snap.owned;
        for (std::size_t k = 0; k < slots_.size(); ++k)
            if (owned_[k]) slots_[k].text = texts_[k];
    }

    // The fields of `card` that expressions read, taken from data line `line`.
    void load_slots(std::uint32_t card, std::size_t line);

    // One line as card `card` (and, for a condition on the card's own
    // fields, only if it holds). False: the card is absent.
    template <class V>
    bool read_card(V& v, std::uint32_t card, const StructItem* item);

    template <class V>
    void read_items(V& v, std::uint32_t first, std::uint32_t count);

    template <class V>
    void read_option(V& v, const StructOption& o);
};

// ---- inline definitions

inline void BlockWalker::load_slots(std::uint32_t card, std::size_t line) {
    const StructCard& c = s_.cards[card];
    if (!c.has_slots) return;
    const columnar::CardPlan& plan = c.plans[static_cast<std::size_t>(format_)];
    for (std::size_t k = 0; k < c.fields.size() && k < plan.size(); ++k) {
        const StructField& f = c.fields[k];
        if (f.slot < 0) continue;
        const auto slot = static_cast<std::size_t>(f.slot);
        std::optional<std::string_view> bytes = columnar::slot_bytes(lines_[line], plan[k]);
        const std::string_view t = bytes ? trim_field(*bytes) : std::string_view();
        owned_[slot] = 0;
        ExprValue v;
        if (t.empty()) {
            if (f.has_default) {
                switch (f.kind) {
                    case FieldKind::Int: v = ExprValue::of_int(f.default_int); break;
                    case FieldKind::Float: v = ExprValue::of_float(f.default_float); break;
                    case FieldKind::Str: v = ExprValue::of_text(f.default_text); break;
                }
            }
        } else {
            switch (f.kind) {
                case FieldKind::Int:
                    if (std::optional<std::int64_t> n = parse_int_field(t)) v = ExprValue::of_int(*n);
                    break;
                case FieldKind::Float:
                    if (std::optional<double> x = parse_float_field(t)) v = ExprValue::of_float(*x);
                    break;
                case FieldKind::Str:
                    texts_[slot] = decode_text(t);
                    owned_[slot] = 1;
                    v = ExprValue::of_text(texts_[slot]);
                    break;
            }
        }
        slots_[slot] = v;
    }
}

template <class V>
bool BlockWalker::read_card(V& v, std::uint32_t card, const StructItem* item) {
    if (!more()) return false;
    if (item != nullptr && item->self_conditional) {
        Snapshot before = snapshot();
        load_slots(card, pos_);
        if (!truthy(eval(item->when))) {
            restore(before);
            return false;
        }
    } else {
        load_slots(card, pos_);
    }
    v.card(card, pos_);
    ++pos_;
    return true;
}

template <class V>
void BlockWalker::read_items(V& v, std::uint32_t first, std::uint32_t n) {
    for (std::uint32_t k = first; k < first + n; ++k) {
        // A visitor that has what it came for (one field of one record)
        // stops here rather than at the record's end.
        if (v.done()) return;
        const StructItem& it = s_.items[k];
        if (it.when >= 0 && !it.self_conditional && !truthy(eval(it.when))) continue;
        switch (it.kind) {
            case ItemKind::Card:
                if (it.card == 0 && two_line_) {
                    read_card(v, s_.solid_head, nullptr);
                    read_card(v, s_.solid_nodes, nullptr);
                } else {
                    read_card(v, it.card, &it);
                }
                break;
            case ItemKind::Table: {
                const std::uint64_t rows = count(it.count);
                for (std::uint64_t r = 0; r < rows && more(); ++r) {
                    v.row_begin(it.group);
                    load_slots(it.card, pos_);
                    v.card(it.card, pos_);
                    ++pos_;
                }
                break;
            }
            case ItemKind::Series: {
                const std::uint64_t per_line = s_.cards[it.card].fields.size();
                if (per_line == 0) break;
                std::uint64_t left = count(it.count);
                while (left > 0 && more()) {
                    std::uint64_t take = std::min(per_line, left);
                    // A run to the end of the block ends with its last value:
                    // the blank slots after it on the last line are no values
                    // (a set of 13 nodes is not 16 nodes, three of them 0).
                    if (it.count < 0 && !has_line(pos_ + 1)) take = std::min<std::uint64_t>(take, filled_slots(it.card, pos_));
                    v.series(it.card, pos_, static_cast<std::size_t>(take));
                    ++pos_;
                    left -= take;
                }
                break;
            }
            case ItemKind::Text:
                if (more()) {
                    all_lines();
                    v.text(it.card, pos_, lines_.size());
                    pos_ = lines_.size();
                }
                break;
            case ItemKind::Set: {
                // Names resolve to the current repetition first, then to the
                // record: each repetition starts from the record's values.
                const std::uint64_t reps = count(it.count);
                const Snapshot outer = snapshot();
                for (std::uint64_t r = 0; r < reps && more(); ++r) {
                    restore(outer);
                    v.row_begin(it.group);
                    const std::size_t at = pos_;
                    read_items(v, it.first_child, it.child_count);
                    if (pos_ == at) break;
                }
                restore(outer);
                break;
            }
        }
    }
}

template <class V>
void BlockWalker::read_option(V& v, const StructOption& o) {
    for (std::uint32_t c : o.cards) read_card(v, c, nullptr);
}

template <class V>
void BlockWalker::walk(V& v) {
    pos_ = 0;
    if (form_.title_line && more()) {
        v.title(pos_);
        ++pos_;
    }
    two_line_ = more() && solid_ids_only(s_, lines_[pos_], format_);
    std::size_t record = 0;
    while (more() && !v.done()) {
        const std::size_t start = pos_;
        reset_slots();
        v.record_begin(record, pos_);
        // Options named by the keyword, in the order the name gives them,
        // then those read while lines remain.
        for (std::uint32_t o : form_.options)
            if (o < s_.options.size() && !s_.options[o].post && !s_.options[o].by_more) read_option(v, s_.options[o]);
        for (const StructOption& o : s_.options)
            if (!o.post && o.by_more && more()) read_option(v, o);
        read_items(v, 0, s_.top_count);
        for (std::uint32_t o : form_.options)
            if (o < s_.options.size() && s_.options[o].post && !s_.options[o].by_more) read_option(v, s_.options[o]);
        for (const StructOption& o : s_.options)
            if (o.post && o.by_more && more()) read_option(v, o);
        v.record_end();
        ++record;
        if (pos_ == start) break;  // nothing read: never loop on a line
    }
}

}  // namespace morvik
