// The columnar read: block selection, records, and the serial and parallel
// walks over the selected bodies.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file/keyword_text.hpp"
#include "parser/ascii.hpp"
#include "parser/cards.hpp"
#include "parser/fields.hpp"
#include "platform/pool.hpp"
#include "schema/card_reader.hpp"
#include "schema/columnar.hpp"

namespace morvik {

namespace {

using columnar::AppendSink;
using columnar::CardPlan;
using columnar::DirectSink;
using columnar::plan_cards;
using columnar::read_card_line;

// Below this many bytes a chunk is not worth a task of its own.
constexpr std::size_t kMinChunkBytes = 262144;

struct Body {
    std::string_view text;
    CardFormat format;
};

// Plans for both card formats, built on first use of each.
class Plans {
public:
    explicit Plans(const KeywordSchema& schema) : schema_(schema) {}
    const std::vector<CardPlan>& get(CardFormat f) {
        auto i = static_cast<std::size_t>(f);
        if (!built_[i]) {
            plans_[i] = plan_cards(schema_, f);
            built_[i] = true;
        }
        return plans_[i];
    }

private:
    const KeywordSchema& schema_;
    std::vector<CardPlan> plans_[2];
    bool built_[2] = {false, false};
};

std::vector<Body> select_bodies(const std::vector<const KeywordText*>& files, std::string_view keyword) {
    std::vector<Body> bodies;
    for (const KeywordText* file : files) {
        if (file == nullptr) continue;
        std::string_view bytes = file->bytes();
        for (const BlockSpan& span : file->blocks) {
            if (!block_name_matches(block_name_bytes(bytes, span), keyword)) continue;
            bodies.push_back(Body{block_body(bytes, span), span.card_format});
        }
    }
    return bodies;
}

// Serial walk: records formed per block, cards read line by line.
void read_serial(const std::vector<Body>& bodies, const KeywordSchema& schema, Plans& plans,
                 std::vector<Column>& cols) {
    const std::size_t c_count = schema.cards.size();
    AppendSink sink{&cols};
    std::vector<std::string_view> group;
    group.reserve(c_count);
    for (const Body& body : bodies) {
        const std::vector<CardPlan>& plan = plans.get(body.format);
        group.clear();
        auto emit = [&]() {
            for (std::size_t k = 0; k < c_count; ++k) read_card_line(group[k], plan[k], sink);
        };
        if (schema.repeat) {
            for_each_data_line(body.text, [&](std::string_view line) {
                group.push_back(line);
                if (group.size() == c_count) {
                    emit();
                    group.clear();
                }
            });
        } else {
            for_each_data_line(body.text, [&](std::string_view line) {
                if (group.size() < c_count) group.push_back(line);
            });
            if (group.size() == c_count) emit();
        }
    }
}

// Cuts bodies into line-aligned chunks of about `size` bytes; a chunk never
// spans two bodies. Every chunk but the last of its body ends right after a
// card line, so a run of blank lines always lies in the same chunk as the
// card line that follows it (and makes it a run of blank cards).
std::vector<Body> chunk_bodies(const std::vector<Body>& bodies, std::size_t size) {
    std::vector<Body> chunks;
    for (const Body& body : bodies) {
        const char* data = body.text.data();
        const std::size_t n = body.text.size();
        std::size_t start = 0;
        while (start < n) {
            std::size_t end = n;
            if (n - start > size) {
                std::size_t from = start + size;
                while (const void* lf = std::memchr(data + from, '\n', n - from)) {
                    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
                    std::size_t line_start = at;
                    while (line_start > start && data[line_start - 1] != '\n') --line_start;
                    std::size_t e = at;
                    while (e > line_start && data[e - 1] == '\r') --e;
                    if (is_card_line(std::string_view(data + line_start, e - line_start))) {
                        end = at + 1;
                        break;
                    }
                    from = at + 1;
                }
            }
            chunks.push_back(Body{std::string_view(data + start, end - start), body.format});
            start = end;
        }
    }
    return chunks;
}

template <class T>
void append_values(ColumnVector<T>& dst, const ColumnVector<T>& src) {
    dst.insert(dst.end(), src.begin(), src.end());
}

// One card repeating through every body: each data line is a record, so the
// bodies can be cut anywhere between lines and read in parallel.
void read_single_card_parallel(const std::vector<Body>& bodies, Plans& plans,
                               std::vector<Column>& cols) {
    std::size_t total = 0;
    for (const Body& b : bodies) total += b.text.size();
    if (total == 0) return;
    // About two chunks per thread that works on them; the calling thread
    // works too, so it is counted with the pool's workers.
    const std::size_t workers = std::max<std::size_t>(pool::concurrency(), 1);
    const std::size_t per_task = (total + 2 * workers - 1) / (2 * workers);
    const std::vector<Body> chunks = chunk_bodies(bodies, std::max(per_task, kMinChunkBytes));

    // Both plans are built here, before any task runs, so that tasks only read them.
    const std::vector<CardPlan>* plan_of[2] = {&plans.get(CardFormat::Standard), &plans.get(CardFormat::Long)};

    bool has_text = false;
    for (const Column& c : cols) has_text = has_text || c.kind == FieldKind::Str;

    if (!has_text) {
        // Count, then fill columns allocated once at their final length.
        std::vector<std::uint64_t> first = pool::map_items<std::uint64_t>(chunks, [](const Body& chunk) {
            std::uint64_t n = 0;
            for_each_data_line(chunk.text, [&](std::string_view) { ++n; });
            return n;
        });
        std::uint64_t records = 0;
        for (auto& f : first) {
            std::uint64_t n = f;
            f = records;
            records += n;
        }
        std::vector<std::int64_t*> ints(cols.size(), nullptr);
        std::vector<double*> floats(cols.size(), nullptr);
        std::vector<std::uint64_t> counts(cols.size());
        for (std::size_t c = 0; c < cols.size(); ++c) {
            counts[c] = cols[c].count;
            // A count so large that the column cannot exist must fail here,
            // not wrap around into a short buffer that the tasks overrun.
            std::uint64_t length = 0;
            if (__builtin_mul_overflow(records, cols[c].count, &length) || length > (SIZE_MAX >> 4))
                throw std::bad_alloc();
            if (cols[c].kind == FieldKind::Int) {
                cols[c].ints.resize(records * cols[c].count);
                ints[c] = cols[c].ints.data();
            } else {
                cols[c].floats.resize(records * cols[c].count);
                floats[c] = cols[c].floats.data();
            }
        }
        pool::for_each_index(chunks.size(), [&](std::size_t i) {
            const CardPlan& plan = (*plan_of[static_cast<std::size_t>(chunks[i].format)])[0];
            DirectSink sink{ints.data(), floats.data(), counts.data(), first[i]};
            for_each_data_line(chunks[i].text, [&](std::string_view line) {
                read_card_line(line, plan, sink);
                ++sink.record;
            });
        });
        return;
    }

    // Text cards: each chunk fills partial columns of its own, joined in order.
    std::vector<std::vector<Column>> parts(chunks.size());
    pool::for_each_index(chunks.size(), [&](std::size_t i) {
        std::vector<Column> part;
        part.reserve(cols.size());
        for (const Column& c : cols) part.push_back(Column{c.kind, c.count, {}, {}, {}});
        const CardPlan& plan = (*plan_of[static_cast<std::size_t>(chunks[i].format)])[0];
        AppendSink sink{&part};
        for_each_data_line(chunks[i].text, [&](std::string_view line) { read_card_line(line, plan, sink); });
        parts[i] = std::move(part);
    });
    for (std::size_t c = 0; c < cols.size(); ++c) {
        std::size_t n = 0;
        for (const auto& part : parts) n += part[c].size();
        Column& dst = cols[c];
        switch (dst.kind) {
            case FieldKind::Int:
                dst.ints.reserve(n);
                for (const auto& part : parts) append_values(dst.ints, part[c].ints);
                break;
            case FieldKind::Float:
                dst.floats.reserve(n);
                for (const auto& part : parts) append_values(dst.floats, part[c].floats);
                break;
            case FieldKind::Str:
                dst.texts.reserve(n);
                for (auto& part : parts) {
                    for (auto& s : part[c].texts) dst.texts.push_back(std::move(s));
                    part[c].texts = {};
                }
                break;
        }
    }
}

}  // namespace

bool block_name_matches(std::string_view name, std::string_view keyword) {
    if (keyword.empty()) return name.empty() || !is_valid_utf8(name);
    // Equal up to ASCII case to a valid UTF-8 keyword, so valid itself.
    return ascii_iequals(name, keyword);
}

ColumnTable read_columns(const std::vector<const KeywordText*>& files, const KeywordSchema& schema) {
    ColumnTable table;
    std::vector<Column> cols;
    std::vector<std::string> names;
    for (const auto& card : schema.cards) {
        for (const FieldSpec& f : card) {
            names.push_back(f.name);
            cols.push_back(Column{f.kind, f.count == 0 ? 1 : f.count, {}, {}, {}});
        }
    }
    if (!cols.empty()) {
        const std::vector<Body> bodies = select_bodies(files, schema.keyword);
        Plans plans(schema);
        if (schema.cards.size() == 1 && schema.repeat) {
            read_single_card_parallel(bodies, plans, cols);
        } else {
            read_serial(bodies, schema, plans, cols);
        }
    }
    table.columns.reserve(cols.size());
    for (std::size_t i = 0; i < cols.size(); ++i) table.columns.emplace_back(std::move(names[i]), std::move(cols[i]));
    return table;
}

}  // namespace morvik
