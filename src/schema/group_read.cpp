// Fixed groups of card lines read in parallel.
//
// 1. Cut every body into chunks of about S bytes that end right after a card
//    line (so a run of blank cards never straddles two chunks).
// 2. Count the data lines of each chunk in parallel. A running sum per body
//    gives each chunk's first line within its body; with G lines per record,
//    the records that start inside a chunk are known, and so is each chunk's
//    first record number.
// 3. Read in parallel: each task starts at its chunk, skips the lines of a
//    record that began in the chunk before, reads the records that start in
//    its chunk (the last one may run on into the next chunk's lines, which it
//    reads from the same body) and stops.
//    Numeric columns are allocated once at their final length and filled in
//    place; columns of text are filled per chunk and joined in chunk order.
// Read by one thread, numeric columns skip the count: the bodies are read in
// order into columns sized by an estimate from their first line's length
// (grown should the estimate fall short) and cut to the records read.
#include "schema/group_read.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "parser/cards.hpp"
#include "platform/assert.hpp"
#include "platform/pool.hpp"

namespace morvik::columnar {

namespace {

struct Chunk {
    std::string_view text;  // the chunk's own lines
    std::string_view rest;  // from the chunk's start to its body's end
    std::size_t body;
};

// Every chunk but the last of its body ends right after a card line.
std::vector<Chunk> chunk_bodies(const std::vector<GroupBody>& bodies, std::size_t size) {
    std::vector<Chunk> chunks;
    for (std::size_t b = 0; b < bodies.size(); ++b) {
        const char* data = bodies[b].text.data();
        const std::size_t n = bodies[b].text.size();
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
            // A chunk ends after a card line's LF (or at the body's end), so
            // that no record is split between two tasks' first lines.
            MORVIK_ASSERT(end == n || (end > start && data[end - 1] == '\n'), "chunks end at a line end");
            chunks.push_back(Chunk{std::string_view(data + start, end - start),
                                   std::string_view(data + start, n - start), b});
            start = end;
        }
    }
    return chunks;
}

// Which records a chunk reads.
struct ChunkRecords {
    std::uint64_t skip = 0;   // data lines of an earlier record at the chunk's start
    std::uint64_t count = 0;  // records that start in the chunk
    std::uint64_t first = 0;  // number of the first of them in the whole read
};

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

std::vector<ChunkRecords> plan_records(const std::vector<GroupBody>& bodies, const std::vector<Chunk>& chunks,
                                       const std::vector<std::uint64_t>& lines, bool keep_partial) {
    std::vector<ChunkRecords> out(chunks.size());
    std::uint64_t record = 0;
    std::size_t i = 0;
    while (i < chunks.size()) {
        const std::size_t body = chunks[i].body;
        const std::uint64_t g = bodies[body].layout->lines.size();
        std::size_t j = i;
        std::uint64_t total = 0;
        for (; j < chunks.size() && chunks[j].body == body; ++j) total += lines[j];
        const std::uint64_t records = keep_partial ? ceil_div(total, g) : total / g;
        std::uint64_t first_line = 0;
        for (std::size_t k = i; k < j; ++k) {
            const std::uint64_t begin = std::min(ceil_div(first_line, g), records);
            const std::uint64_t end = std::min(ceil_div(first_line + lines[k], g), records);
            out[k].skip = begin * g - first_line;
            out[k].count = end > begin ? end - begin : 0;
            out[k].first = record;
            record += out[k].count;
            first_line += lines[k];
        }
        i = j;
    }
    return out;
}

// How a chunk's lines reach its columns: line k of record `record`, and the
// cards a trailing partial group lacks.
//   Through the bound cards of the layout into columns of their final length.
struct DirectLines {
    const std::vector<DirectCard>* cards;
    const DirectSink* columns;
    [[gnu::always_inline]] void line(const GroupLayout& layout, std::size_t k, std::string_view line, bool comma,
                                     std::uint64_t record) const {
        read_direct_line(line, comma, (*cards)[k], *layout.lines[k], *columns, record);
    }
    void defaults(const GroupLayout& layout, std::size_t k, std::uint64_t record) const {
        DirectSink sink = *columns;
        sink.record = record;
        fill_card_defaults(*layout.lines[k], sink);
    }
};

//   Appended by read_card_line (columns of text).
struct PlainLines {
    AppendSink* sink;
    void line(const GroupLayout& layout, std::size_t k, std::string_view line, bool, std::uint64_t) const {
        read_card_line(line, *layout.lines[k], *sink);
    }
    void defaults(const GroupLayout& layout, std::size_t k, std::uint64_t) const {
        fill_card_defaults(*layout.lines[k], *sink);
    }
};

// Reads the records of one chunk, the first of them as record `record`.
template <class Lines>
void read_chunk(const Chunk& chunk, const GroupLayout& layout, const ChunkRecords& plan, const Lines& read,
                std::uint64_t record) {
    if (plan.count == 0) return;
    const std::size_t g = layout.lines.size();
    const std::uint64_t end = record + plan.count;
    std::uint64_t skip = plan.skip;
    std::size_t k = 0;  // line within the current record
    for_each_data_line(chunk.rest, [&](std::string_view line, bool comma) __attribute__((always_inline)) -> bool {
        if (skip > 0) {
            --skip;
            return true;
        }
        read.line(layout, k, line, comma, record);
        if (++k == g) {
            k = 0;
            return ++record < end;
        }
        return true;
    });
    // A trailing partial group (kept only when asked for): its missing cards
    // take their defaults.
    if (k != 0)
        for (; k < g; ++k) read.defaults(layout, k, record);
}

// The numeric columns as a DirectSink writing from record `record`.
struct DirectColumns {
    std::vector<std::int64_t*> ints;
    std::vector<double*> floats;
    std::vector<std::uint64_t> counts;

    explicit DirectColumns(std::vector<Column>& cols) : ints(cols.size()), floats(cols.size()), counts(cols.size()) {
        for (std::size_t c = 0; c < cols.size(); ++c) {
            counts[c] = cols[c].count;
            ints[c] = cols[c].kind == FieldKind::Int ? cols[c].ints.data() : nullptr;
            floats[c] = cols[c].kind == FieldKind::Float ? cols[c].floats.data() : nullptr;
        }
    }
    DirectSink sink(std::uint64_t record) const { return DirectSink{ints.data(), floats.data(), counts.data(), record}; }
};

// Sizes every numeric column to `records` records of its count. A count so
// large that the column cannot exist must fail here, not wrap around into a
// short buffer that the readers overrun.
void size_columns(std::vector<Column>& cols, std::uint64_t records) {
    for (Column& c : cols) {
        std::uint64_t length = 0;
        if (__builtin_mul_overflow(records, c.count, &length) || length > (SIZE_MAX >> 4)) throw std::bad_alloc();
        if (c.kind == FieldKind::Int) {
            c.ints.resize(length);
        } else {
            c.floats.resize(length);
        }
    }
}

// The bound cards of every layout the bodies use, for the columns as they
// now stand.
struct BoundLayouts {
    std::vector<std::pair<const GroupLayout*, std::vector<DirectCard>>> bound;

    BoundLayouts(const std::vector<GroupBody>& bodies, const DirectSink& sink) {
        for (const GroupBody& b : bodies) {
            if (find(b.layout) != nullptr) continue;
            std::vector<DirectCard> cards;
            for (const CardPlan* plan : b.layout->lines) cards.push_back(bind_direct_card(*plan, sink));
            bound.emplace_back(b.layout, std::move(cards));
        }
    }
    const std::vector<DirectCard>* find(const GroupLayout* layout) const {
        for (const auto& [l, cards] : bound)
            if (l == layout) return &cards;
        return nullptr;
    }
};

// One thread, numeric columns: every body read in order, no count first.
void read_serial_numeric(const std::vector<GroupBody>& bodies, std::vector<Column>& cols, bool keep_partial) {
    const std::uint64_t base = cols.front().size() / std::max<std::uint64_t>(cols.front().count, 1);
    // Records a body may hold if its lines are as long as its first data line
    // (lines of 16 bytes at least: a short first line must not ask for a
    // column many times the size of the body).
    std::uint64_t capacity = 0;
    for (const GroupBody& b : bodies) {
        std::size_t first = 0;
        for_each_data_line(b.text, [&](std::string_view line) {
            first = line.size();
            return false;
        });
        const std::uint64_t lines = b.text.size() / (std::max<std::size_t>(first, 15) + 1) + 1;
        capacity += lines / std::max<std::size_t>(b.layout->lines.size(), 1) + 1;
    }
    size_columns(cols, base + capacity);
    DirectColumns columns(cols);
    DirectSink sink = columns.sink(0);
    BoundLayouts bound(bodies, sink);

    std::uint64_t record = base;
    for (const GroupBody& body : bodies) {
        const GroupLayout& layout = *body.layout;
        const std::size_t g = layout.lines.size();
        DirectLines read{bound.find(&layout), &sink};
        // The estimate fell short: half as much again, the columns and their
        // bound cards renewed.
        auto grow = [&]() __attribute__((noinline)) {
            capacity += capacity / 2 + 16;
            size_columns(cols, base + capacity);
            columns = DirectColumns(cols);
            sink = columns.sink(0);
            bound = BoundLayouts(bodies, sink);
            read.cards = bound.find(&layout);
        };
        std::size_t k = 0;  // line within the current record
        for_each_data_line(body.text, [&](std::string_view line, bool comma) __attribute__((always_inline)) {
            if (k == 0 && record == base + capacity) [[unlikely]] grow();
            read.line(layout, k, line, comma, record);
            if (++k == g) {
                k = 0;
                ++record;
            }
        });
        // A trailing partial group: kept with its missing cards' defaults, or
        // dropped (the slots it filled lie past the records kept).
        if (k != 0 && keep_partial) {
            for (; k < g; ++k) read.defaults(layout, k, record);
            ++record;
        }
    }
    size_columns(cols, record);
}

template <class T>
void append_values(ColumnVector<T>& dst, const ColumnVector<T>& src) {
    dst.insert(dst.end(), src.begin(), src.end());
}

}  // namespace

void read_fixed_groups(const std::vector<GroupBody>& bodies, std::vector<Column>& cols,
                       const GroupReadOptions& options) {
    std::size_t total = 0;
    for (const GroupBody& b : bodies) total += b.text.size();
    if (total == 0 || cols.empty()) return;
    bool has_text = false;
    for (const Column& c : cols) has_text = has_text || c.kind == FieldKind::Str;
    // About two chunks per thread that works on them; the calling thread
    // works too, so it is counted with the pool's workers.
    const std::size_t workers = options.threads != 0 ? options.threads : std::max<std::size_t>(pool::concurrency(), 1);
    if (workers == 1 && !has_text) {
        read_serial_numeric(bodies, cols, options.keep_partial);
        return;
    }
    const std::size_t per_task = (total + 2 * workers - 1) / (2 * workers);
    std::vector<Chunk> chunks = chunk_bodies(bodies, std::max<std::size_t>(per_task, std::max<std::size_t>(options.min_chunk_bytes, 1)));

    struct Count {
        std::uint64_t lines = 0;
        bool encrypted = false;
    };
    auto count = [](const Chunk& chunk) {
        Count c;
        for_each_data_line(chunk.text, [&](std::string_view) { ++c.lines; }, c.encrypted);
        return c;
    };
    std::vector<Count> counts = pool::map_items<Count>(chunks, count);
    // An encrypted section is skipped by a walk that meets its first line;
    // a chunk starting inside one cannot tell. A body holding one (rare:
    // the count saw a marker) is read as one chunk.
    std::vector<char> whole(bodies.size(), 0);
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (counts[i].encrypted) whole[chunks[i].body] = 1;
    std::vector<Chunk> merged;
    for (const Chunk& c : chunks) {
        if (!whole[c.body]) {
            merged.push_back(c);
        } else if (merged.empty() || merged.back().body != c.body) {
            merged.push_back(Chunk{c.rest, c.rest, c.body});
        }
    }
    if (merged.size() != chunks.size()) {
        chunks = std::move(merged);
        counts = pool::map_items<Count>(chunks, count);
    }
    std::vector<std::uint64_t> lines(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) lines[i] = counts[i].lines;
    const std::vector<ChunkRecords> plans = plan_records(bodies, chunks, lines, options.keep_partial);
    std::uint64_t records = 0;
    for (const ChunkRecords& p : plans) records += p.count;

    if (!has_text) {
        // Every column allocated once at its final length, filled in place.
        const std::size_t base = cols.front().size() / std::max<std::uint64_t>(cols.front().count, 1);
        size_columns(cols, base + records);
        const DirectColumns columns(cols);
        const BoundLayouts bound(bodies, columns.sink(0));
        const DirectSink sink = columns.sink(0);
        pool::for_each_index(chunks.size(), [&](std::size_t i) {
            const GroupLayout& layout = *bodies[chunks[i].body].layout;
            read_chunk(chunks[i], layout, plans[i], DirectLines{bound.find(&layout), &sink}, base + plans[i].first);
        });
        return;
    }

    // Text columns: each chunk fills partial columns of its own, joined in order.
    std::vector<std::vector<Column>> parts(chunks.size());
    pool::for_each_index(chunks.size(), [&](std::size_t i) {
        std::vector<Column> part;
        part.reserve(cols.size());
        for (const Column& c : cols) part.push_back(Column{c.kind, c.count, {}, {}, {}});
        AppendSink sink{&part};
        read_chunk(chunks[i], *bodies[chunks[i].body].layout, plans[i], PlainLines{&sink}, 0);
        parts[i] = std::move(part);
    });
    for (std::size_t c = 0; c < cols.size(); ++c) {
        std::size_t n = cols[c].size();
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

}  // namespace morvik::columnar
