// The block splitter against a line-by-line reference of its rules:
// a block begins at a line whose first byte is '*'; the comment and blank
// lines right above it travel with it (the first block starts at byte 0);
// its body begins after the keyword line; it ends where the next begins.
// Long format is declared by the first *KEYWORD line that says LONG=S or Y.
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "check.hpp"
#include "file/keyword_text.hpp"

namespace {

struct Line {
    std::size_t start;
    std::size_t end;  // one past the LF, or the file end
};

std::vector<Line> lines_of(const std::string& s) {
    std::vector<Line> out;
    std::size_t p = 0;
    while (p < s.size()) {
        std::size_t nl = s.find('\n', p);
        std::size_t e = nl == std::string::npos ? s.size() : nl + 1;
        out.push_back({p, e});
        p = e;
    }
    return out;
}

bool blank_or_comment(const std::string& s, const Line& l) {
    std::size_t q = l.start;
    while (q < l.end && (s[q] == ' ' || s[q] == '\t')) ++q;
    if (q < l.end && s[q] == '$') return true;
    for (; q < l.end; ++q)
        if (s[q] != ' ' && s[q] != '\t' && s[q] != '\r' && s[q] != '\n') return false;
    return true;
}

std::vector<morvik::BlockSpan> reference_split(const std::string& s) {
    const std::vector<Line> lines = lines_of(s);
    std::vector<std::size_t> keyword_lines;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (s[lines[i].start] == '*') keyword_lines.push_back(i);
    std::vector<morvik::BlockSpan> out;
    for (std::size_t k = 0; k < keyword_lines.size(); ++k) {
        std::size_t first = keyword_lines[k];
        if (k == 0) {
            first = 0;
        } else {
            while (first > keyword_lines[k - 1] + 1 && blank_or_comment(s, lines[first - 1])) --first;
        }
        const Line& kw = lines[keyword_lines[k]];
        morvik::BlockSpan span{};
        span.start = k == 0 ? 0 : lines[first].start;
        span.keyword_line_start = kw.start;
        span.body_start = kw.end;
        out.push_back(span);
    }
    for (std::size_t k = 0; k < out.size(); ++k) {
        out[k].end = k + 1 < out.size() ? out[k + 1].start : s.size();
        if (out[k].body_start > out[k].end) out[k].body_start = out[k].end;
    }
    return out;
}

std::string random_deck(std::mt19937_64& rng) {
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    static const char* const shapes[] = {
        "*NODE\n", "*node\r\n", "*KEYWORD\n", "*KEYWORD LONG=S\n", "*KEYWORD long = y\n", "*\n",
        "       1     0.0     0.0\n", "1,2,3\r\n", "$ comment\n", "   $ indented comment\n", "\n", "   \t \r\n",
        " *not a keyword\n", "data * star\n", "$*\n", "**double\n", "*NODE +\n", "*NODE+\r\n", "*NODE -\n",
        "*NODE-\n",
    };
    std::string out;
    const std::size_t n = pick(30);
    for (std::size_t i = 0; i < n; ++i) out += shapes[pick(sizeof shapes / sizeof *shapes)];
    if (!out.empty() && pick(3) == 0) out.pop_back();  // no final line feed
    return out;
}

bool same_spans(const std::vector<morvik::BlockSpan>& got, const std::vector<morvik::BlockSpan>& want) {
    if (got.size() != want.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i].start != want[i].start || got[i].end != want[i].end ||
            got[i].keyword_line_start != want[i].keyword_line_start || got[i].body_start != want[i].body_start)
            return false;
    return true;
}

bool declares_long(const std::string& s) {
    for (const Line& l : lines_of(s)) {
        std::string line = s.substr(l.start, l.end - l.start);
        if (line.rfind("*KEYWORD", 0) == 0) {
            for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            std::string squeezed;
            for (char c : line)
                if (c != ' ' && c != '\t') squeezed += c;
            if (squeezed.find("LONG=S") != std::string::npos || squeezed.find("LONG=Y") != std::string::npos)
                return true;
        }
    }
    return false;
}

}  // namespace

TEST(random_decks_split_as_the_reference) {
    std::mt19937_64 rng(0xb10c);
    const std::uint64_t decks = morvik::check::rounds(200'000);
    for (std::uint64_t d = 0; d < decks; ++d) {
        const std::string deck = random_deck(rng);
        const std::vector<morvik::BlockSpan> got = morvik::split_blocks(deck);
        const std::vector<morvik::BlockSpan> want = reference_split(deck);
        if (!same_spans(got, want)) {
            morvik::check::fail(__FILE__, __LINE__, "spans differ for:\n" + deck);
            continue;
        }
        // A keyword line ending in '+' reads its block in long format, one
        // ending in a separate '-' word in standard format; others the file's.
        const auto file_format = declares_long(deck) ? morvik::CardFormat::Long : morvik::CardFormat::Standard;
        for (const auto& b : got) {
            std::string line = deck.substr(b.keyword_line_start, b.body_start - b.keyword_line_start);
            while (!line.empty() && std::strchr(" \t\r\n", line.back())) line.pop_back();
            auto format = file_format;
            if (line.size() >= 2 && line.back() == '+') format = morvik::CardFormat::Long;
            else if (line.size() >= 3 && line.back() == '-' && (line[line.size() - 2] == ' ' || line[line.size() - 2] == '\t'))
                format = morvik::CardFormat::Standard;
            if (b.card_format != format) morvik::check::fail(__FILE__, __LINE__, "card format differs for:\n" + deck);
        }
    }
}

TEST(pieces_on_the_pool_split_as_one_scan) {
    // Cut into pieces of a few bytes, a '*' lands on every kind of cut: right
    // after a line feed, mid-line, as the first byte of a piece.
    std::mt19937_64 rng(0x5c47);
    const std::uint64_t decks = morvik::check::rounds(20'000);
    for (std::uint64_t d = 0; d < decks; ++d) {
        const std::string deck = random_deck(rng);
        const std::vector<morvik::BlockSpan> want = morvik::split_blocks(deck);
        for (std::size_t pieces : {2, 3, 7, 64}) {
            const std::vector<morvik::BlockSpan> got = morvik::split_blocks(deck, {1, pieces});
            bool same = same_spans(got, want);
            for (std::size_t i = 0; same && i < got.size(); ++i) same = got[i].card_format == want[i].card_format;
            if (!same) morvik::check::fail(__FILE__, __LINE__, "pieces change the split of:\n" + deck);
        }
    }
}

TEST(blocks_tile_the_file) {
    const std::string deck = "$ head\n*KEYWORD\n$ about nodes\n\n*NODE\n1\n*END";
    const auto blocks = morvik::split_blocks(deck);
    CHECK_EQ(blocks.size(), std::size_t{3});
    CHECK_EQ(blocks[0].start, std::uint64_t{0});
    CHECK_EQ(blocks[1].start, std::uint64_t{16});  // the comment and the blank line above *NODE
    CHECK_EQ(blocks[1].keyword_line_start, std::uint64_t{31});
    CHECK_EQ(blocks[2].end, std::uint64_t{deck.size()});
    CHECK_EQ(blocks[2].body_start, std::uint64_t{deck.size()});
}

#include <utility>

#include "parser/line_scan.hpp"

namespace {

// The lines of a buffer with their comma flags, plainly.
std::vector<std::pair<std::string, bool>> plain_lines(const std::string& s) {
    std::vector<std::pair<std::string, bool>> out;
    std::size_t from = 0;
    while (from < s.size()) {
        std::size_t nl = s.find('\n', from);
        const std::string line = s.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        out.emplace_back(line, line.find(',') != std::string::npos);
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    return out;
}

// Both kernels of the line scan give the lines a plain reading gives, with
// their comma flags, or with none when they look for line feeds alone.
void kernels_agree(std::string_view view) {
    auto expected = plain_lines(std::string(view));
    std::vector<std::pair<std::string, bool>> scalar, fast;
    morvik::scan_lines_scalar(view, [&](std::string_view l, bool c) { scalar.emplace_back(std::string(l), c); });
    morvik::scan_lines(view, [&](std::string_view l, bool c) { fast.emplace_back(std::string(l), c); });
    CHECK(scalar == expected);
    CHECK(fast == expected);
    for (auto& line : expected) line.second = false;
    scalar.clear();
    fast.clear();
    morvik::scan_lines_scalar<false>(view, [&](std::string_view l, bool c) { scalar.emplace_back(std::string(l), c); });
    morvik::scan_lines<false>(view, [&](std::string_view l, bool c) { fast.emplace_back(std::string(l), c); });
    CHECK(scalar == expected);
    CHECK(fast == expected);
}

TEST(line_scan_kernels_agree_with_a_plain_split) {
    std::mt19937_64 rng(23);
    for (int round = 0; round < static_cast<int>(morvik::check::rounds(3000)); ++round) {
        std::string s(std::uniform_int_distribution<std::size_t>(0, 200)(rng), 'x');
        for (char& c : s) c = "\n,\r a1"[std::uniform_int_distribution<int>(0, 5)(rng)];
        // Every start, so that the 16-byte steps meet every alignment.
        for (std::size_t at = 0; at <= s.size(); at += 1 + round % 3) {
            kernels_agree(std::string_view(s).substr(at));
        }
    }
}

// Mesh-like buffers: runs of lines of one length (the scan's confirmed
// step), broken by a comma, a line feed early or late, a CR, a blank line,
// a line longer than the step takes, and a last line without its LF.
TEST(line_scan_kernels_agree_on_lines_of_one_length) {
    std::mt19937_64 rng(31);
    for (int round = 0; round < static_cast<int>(morvik::check::rounds(800)); ++round) {
        std::string s;
        const std::size_t runs = 1 + std::uniform_int_distribution<std::size_t>(0, 4)(rng);
        for (std::size_t r = 0; r < runs; ++r) {
            const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 140)(rng);
            const std::size_t lines = std::uniform_int_distribution<std::size_t>(0, 12)(rng);
            for (std::size_t i = 0; i < lines; ++i) {
                std::string line(length, ' ');
                for (char& c : line) c = "0123456789 ."[std::uniform_int_distribution<int>(0, 11)(rng)];
                const int odd = std::uniform_int_distribution<int>(0, 11)(rng);
                if (odd == 0 && length > 0) line[std::uniform_int_distribution<std::size_t>(0, length - 1)(rng)] = ',';
                if (odd == 1 && length > 0) line[std::uniform_int_distribution<std::size_t>(0, length - 1)(rng)] = '\n';
                if (odd == 2 && length > 0) line.back() = '\r';
                if (odd == 3) line += "7";
                if (odd == 4 && length > 0) line.pop_back();
                s += line;
                s += '\n';
            }
        }
        if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) s += "  123";
        for (std::size_t at = 0; at <= s.size(); at += 1 + std::uniform_int_distribution<std::size_t>(0, 40)(rng)) {
            kernels_agree(std::string_view(s).substr(at));
        }
    }
}

}  // namespace
