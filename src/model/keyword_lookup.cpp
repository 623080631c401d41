#include "model/keyword_lookup.hpp"

#include <string>

#include "keywords/library.hpp"
#include "model/names.hpp"
#include "platform/closest_names.hpp"
#include "platform/hashing.hpp"

namespace morvik {

namespace {

constexpr std::size_t kSuggested = 3;

// "; closest names: A, B" of the library's names and, with a deck, the
// deck's, or nothing.
std::string closest_note(const DeckModel* deck, const std::string& canonical) {
    std::vector<std::string> deck_names;
    if (deck) {
        HashSet<std::string> seen;
        for (std::size_t f = 0; f < deck->file_count(); ++f) {
            const KeywordText& text = deck->file(f);
            for (const BlockSpan& span : text.blocks) {
                std::string name = canonical_name(block_name_bytes(text.bytes(), span));
                if (!name.empty() && seen.insert(name).second) deck_names.push_back(std::move(name));
            }
        }
    }
    std::vector<std::string_view> names;
    names.reserve(KeywordLibrary::generated_count() + 2 + deck_names.size());
    names.push_back(KeywordLibrary::node().name());
    names.push_back(KeywordLibrary::part().name());
    for (std::size_t i = 0; i < KeywordLibrary::generated_count(); ++i)
        names.push_back(KeywordLibrary::generated(i).name());
    for (const std::string& n : deck_names) names.push_back(n);

    std::string note;
    const std::vector<std::string> closest = closest_names(canonical, names, kSuggested);
    for (std::size_t k = 0; k < closest.size(); ++k) note += (k == 0 ? "; closest names: " : ", ") + closest[k];
    return note;
}

}  // namespace

std::string_view keyword_as_asked(std::string_view keyword) {
    // The '*' is never part of a block's name, so nothing else could be meant.
    return !keyword.empty() && keyword.front() == '*' ? keyword.substr(1) : keyword;
}

std::string closest_library_names_note(std::string_view keyword) {
    return closest_note(nullptr, canonical_name(keyword_as_asked(keyword)));
}

Result<std::vector<std::pair<std::size_t, std::size_t>>> keyword_blocks(const DeckModel& deck, std::string_view keyword,
                                                                         std::optional<std::size_t> file) {
    const std::string_view name = keyword_as_asked(keyword);
    const std::string canonical = canonical_name(name);
    std::vector<std::pair<std::size_t, std::size_t>> found;
    if (!file) {
        found = blocks_named(deck, name);
    } else if (*file < deck.file_count()) {
        const KeywordText& text = deck.file(*file);
        const std::string_view bytes = text.bytes();
        for (std::size_t b = 0; b < text.blocks.size(); ++b)
            if (canonical_name_is(block_name_bytes(bytes, text.blocks[b]), canonical)) found.emplace_back(*file, b);
    }
    if (!found.empty()) return found;
    // Nothing found: fine for any keyword, whether or not the deck has one.
    if (resolve_name(name) || read_outside_library(name) || deck.schemas.contains(canonical)) return found;
    if (file && !blocks_named(deck, name).empty()) return found;
    return make_error(ErrorKind::NotFound, "'" + std::string(keyword) +
                                               "' is not a keyword of the deck or of the built-in library" +
                                               closest_note(&deck, canonical));
}

}  // namespace morvik
