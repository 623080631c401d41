// Line numbers of a keyword text (LineIndex::line_of, LineCursor) against a
// plain count of line feeds, with checkpoint strides and the parallel count
// shrunk to a few bytes so that every offset falls before, on and after a
// checkpoint, and the file's end on one.
#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "check.hpp"
#include "file/keyword_text.hpp"
#include "platform/pool.hpp"

namespace {

using morvik::KeywordText;
using morvik::LineCursor;
using morvik::LineIndex;
using morvik::LineNumbering;

KeywordText text_of(const std::string& bytes, LineNumbering numbering) {
    KeywordText t = morvik::keyword_text_from_source(
        morvik::SourceBytes::owned(std::vector<char>(bytes.begin(), bytes.end())), "t.k");
    t.line_index = std::make_shared<LineIndex>(numbering);
    return t;
}

std::uint64_t plain_line(const std::string& s, std::uint64_t offset) {
    const auto end = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(offset, s.size()));
    return 1 + static_cast<std::uint64_t>(std::count(s.begin(), s.begin() + end, '\n'));
}

// Keyword lines, cards, blank lines, CRLF and LF endings, runs of line feeds,
// and sometimes no line feed at the end.
std::string random_file(std::mt19937_64& rng, std::size_t lines) {
    std::string s;
    for (std::size_t i = 0; i < lines; ++i) {
        switch (rng() % 5) {
            case 0: s += "*NODE"; break;
            case 1: s += std::string(rng() % 90, 'x'); break;
            case 2: break;
            case 3: s += "$ note"; break;
            default: s += std::string(rng() % 8, ' ') + "1,2,3"; break;
        }
        s += rng() % 3 == 0 ? "\r\n" : "\n";
    }
    if (rng() % 2) s += "*END";
    return s;
}

const LineNumbering kNumberings[] = {
    {1, 1 << 30}, {2, 1 << 30}, {3, 1 << 30}, {7, 0}, {64, 0}, {64, 1 << 30}, {4096, 1 << 30}, {4096, 0},
};

TEST(line_of_matches_a_plain_count) {
    std::mt19937_64 rng(11);
    for (std::uint64_t round = 0; round < morvik::check::rounds(12); ++round) {
        const std::string file = random_file(rng, rng() % 200);
        for (const LineNumbering& n : kNumberings) {
            const KeywordText t = text_of(file, n);
            const std::string what = "stride " + std::to_string(n.stride) + ", " + std::to_string(file.size()) + " bytes";
            for (std::uint64_t at = 0; at <= file.size() + 2; ++at)
                CHECK_EQ_FOR(t.line_index->line_of(t, at), plain_line(file, at), what + " at " + std::to_string(at));
        }
    }
}

TEST(empty_and_line_feed_only_texts) {
    for (const std::string& file : {std::string(), std::string("\n"), std::string(9, '\n'), std::string("\r\n\r\n")}) {
        for (const LineNumbering& n : kNumberings) {
            const KeywordText t = text_of(file, n);
            for (std::uint64_t at = 0; at <= file.size(); ++at) CHECK_EQ(t.line_index->line_of(t, at), plain_line(file, at));
        }
    }
}

TEST(cursor_matches_a_plain_count_forward_and_back) {
    std::mt19937_64 rng(3);
    for (std::uint64_t round = 0; round < morvik::check::rounds(8); ++round) {
        const std::string file = random_file(rng, 300 + rng() % 300);
        for (const LineNumbering& n : kNumberings) {
            const KeywordText t = text_of(file, n);
            // In order (as findings are walked), with repeats, then anywhere.
            std::vector<std::uint64_t> offsets;
            for (int i = 0; i < 150; ++i) offsets.push_back(rng() % (file.size() + 1));
            std::sort(offsets.begin(), offsets.end());
            for (int i = 0; i < 100; ++i) offsets.push_back(rng() % (file.size() + 3));
            LineCursor cursor(t);
            for (std::uint64_t at : offsets)
                CHECK_EQ_FOR(cursor.line_of(at), plain_line(file, at), "stride " + std::to_string(n.stride) + " at " + std::to_string(at));
        }
    }
}

TEST(threads_agree_on_a_fresh_index) {
    std::mt19937_64 rng(8);
    const std::string file = random_file(rng, 4000);
    for (const LineNumbering& n : {LineNumbering{16, 0}, LineNumbering{4096, 1 << 30}}) {
        const KeywordText t = text_of(file, n);
        std::vector<int> agree(6, 0);
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < agree.size(); ++k) {
            threads.emplace_back([&, k] {
                bool ok = true;
                for (std::uint64_t at = k; at <= file.size(); at += 97) ok = ok && t.line_index->line_of(t, at) == plain_line(file, at);
                agree[k] = ok ? 1 : 0;
            });
        }
        for (auto& th : threads) th.join();
        for (int a : agree) CHECK_EQ(a, 1);
    }
}

TEST(the_pool_count_matches_the_serial_one) {
    std::mt19937_64 rng(21);
    const std::string file = random_file(rng, 3000);
    const KeywordText pooled = text_of(file, {5, 0});
    const KeywordText serial = text_of(file, {5, 0});
    std::vector<std::uint64_t> in_one_thread;
    {
        morvik::pool::SerialScope one;
        for (std::uint64_t at = 0; at <= file.size(); at += 13) in_one_thread.push_back(serial.line_index->line_of(serial, at));
    }
    std::size_t i = 0;
    for (std::uint64_t at = 0; at <= file.size(); at += 13) CHECK_EQ(pooled.line_index->line_of(pooled, at), in_one_thread[i++]);
}

}  // namespace
