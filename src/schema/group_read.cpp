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

// Reads the records of one chunk through `sink`; sink.record is advanced per
// record when the sink has one.
template <class Sink>
void read_chunk(const Chunk& chunk, const GroupLayout& layout, const ChunkRecords& plan, Sink& sink,
                std::uint64_t* record_field) {
    if (plan.count == 0) return;
    const std::size_t g = layout.lines.size();
    std::uint64_t skip = plan.skip;
    std::uint64_t done = 0;
    std::size_t k = 0;  // line within the current record
    for_each_data_line(chunk.rest, [&](std::string_view line) -> bool {
        if (skip > 0) {
            --skip;
            return true;
        }
        read_card_line(line, *layout.lines[k], sink);
        if (++k == g) {
            k = 0;
            if (record_field) ++*record_field;
            return ++done < plan.count;
        }
        return true;
    });
    // A trailing partial group (kept only when asked for): its missing cards
    // take their defaults.
    if (k != 0) {
        for (; k < g; ++k) fill_card_defaults(*layout.lines[k], sink);
        if (record_field) ++*record_field;
    }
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
    // About two chunks per thread that works on them; the calling thread
    // works too, so it is counted with the pool's workers.
    const std::size_t workers = std::max<std::size_t>(pool::concurrency(), 1);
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

    bool has_text = false;
    for (const Column& c : cols) has_text = has_text || c.kind == FieldKind::Str;

    if (!has_text) {
        // Every column allocated once at its final length, filled in place.
        const std::size_t base = cols.front().size() / std::max<std::uint64_t>(cols.front().count, 1);
        std::vector<std::int64_t*> ints(cols.size(), nullptr);
        std::vector<double*> floats(cols.size(), nullptr);
        std::vector<std::uint64_t> counts(cols.size());
        for (std::size_t c = 0; c < cols.size(); ++c) {
            counts[c] = cols[c].count;
            // A count so large that the column cannot exist must fail here,
            // not wrap around into a short buffer that the tasks overrun.
            std::uint64_t length = 0;
            if (__builtin_mul_overflow(base + records, cols[c].count, &length) || length > (SIZE_MAX >> 4))
                throw std::bad_alloc();
            if (cols[c].kind == FieldKind::Int) {
                cols[c].ints.resize(length);
                ints[c] = cols[c].ints.data();
            } else {
                cols[c].floats.resize(length);
                floats[c] = cols[c].floats.data();
            }
        }
        pool::for_each_index(chunks.size(), [&](std::size_t i) {
            DirectSink sink{ints.data(), floats.data(), counts.data(), base + plans[i].first};
            read_chunk(chunks[i], *bodies[chunks[i].body].layout, plans[i], sink, &sink.record);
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
        read_chunk(chunks[i], *bodies[chunks[i].body].layout, plans[i], sink, nullptr);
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
