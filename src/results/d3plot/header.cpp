/*
 * Builds a named list of the d3plot control words read from the first file. It holds the 10-word
 * title as raw text, then words 10 to 57, each under its name from kWordNames, then the 16
 * extended values already held in the control block. Word 13 comes as text, word 14 as a real, and
 * every other word as an integer read through Words.
 */
#include "results/d3plot/header.hpp"

#include <array>
#include <cstring>

namespace morvik::d3plot {

namespace {

// Words 10 to 57, in order.
constexpr std::array<const char*, 48> kWordNames = {
    "runtime", "filetype", "source_version", "release_version", "version", "ndim",    "numnp",   "icode",
    "nglbv",   "it",       "iu",             "iv",              "ia",      "nel8",    "nummat8", "numds",
    "numst",   "nv3d",     "nel2",           "nummat2",         "nv1d",    "nel4",    "nummat4", "nv2d",
    "neiph",   "neips",    "maxint",         "nmsph",           "ngpsph",  "narbs",   "nelt",    "nummatt",
    "nv3dt",   "ioshl1",   "ioshl2",         "ioshl3",          "ioshl4",  "ialemat", "ncfdv1",  "ncfdv2",
    "nadapt",  "nmmat",    "numfluid",       "inn",             "npefg",   "nel48",   "idtdt",   "extra"};

// Names of the extended-block values, paired by index with c.extended in header_values.
constexpr std::array<const char*, 16> kExtendedNames = {
    "nel20",  "nt3d",  "nel27", "neipb", "nel21p", "nel15t", "soleng", "nel20t",
    "nel40p", "nel64", "quadr", "cubic", "tsheng", "nbranch", "penout", "engout"};

// Copies `words` whole words starting at word `word` as raw bytes; for example ws 4, word 0, 10
// words gives bytes 0 to 40.
std::string text_of(FileView first, std::uint64_t word, std::uint64_t words, unsigned ws) {
    const std::uint64_t begin = word * ws, end = (word + words) * ws;
    // A range past the end of the file gives an empty string instead of a read beyond first.size.
    if (end > first.size) return {};
    return std::string(first.data + begin, end - begin);
}

}  // namespace

std::vector<HeaderValue> header_values(const ControlBlock& c, FileView first) {
    const Words w(first, c.word_size);
    std::vector<HeaderValue> out;
    out.push_back({"title", text_of(first, 0, 10, c.word_size)});
    for (std::size_t k = 0; k < kWordNames.size(); ++k) {
        const std::uint64_t word = 10 + k;
        // kWordNames[3] and kWordNames[4] are words 13 and 14; every other word falls through to
        // an integer read.
        if (word == 13) {
            out.push_back({kWordNames[k], text_of(first, word, 1, c.word_size)});
        } else if (word == 14) {
            out.push_back({kWordNames[k], w.real(word)});
        } else {
            out.push_back({kWordNames[k], w.integer(word)});
        }
    }
    // The extended values are taken from the control block, not read again from the file.
    for (std::size_t k = 0; k < kExtendedNames.size(); ++k) out.push_back({kExtendedNames[k], c.extended[k]});
    return out;
}

}  // namespace morvik::d3plot
