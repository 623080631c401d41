// Blocks of a built-in keyword the input chooses, read by the keyword's card
// structure: the columnar read (cut into chunks of a few bytes, so the
// parallel group read runs too), record counts, references, card lines and
// field sites. The keyword line's options come from the input as well, so
// conditions on _TITLE, _ID and the like take both ways.
#include <string>

#include "file/keyword_text.hpp"
#include "fuzz_input.hpp"
#include "keywords/library.hpp"
#include "platform/bytes.hpp"
#include "schema/structure_read.hpp"

using namespace morvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    std::string deck;
    std::uint16_t pick = 0;
    if (size > 0 && data[0] == '*') {
        // A deck as written: its keyword lines name the keywords.
        deck.assign(reinterpret_cast<const char*>(data), size);
    } else {
        // "*NAME<options from the input>\n<body from the input>", NAME chosen
        // among every entry of the library.
        pick = in.u16();
        const KeywordEntry entry = pick == 0xFFFF   ? KeywordLibrary::node()
                                   : pick == 0xFFFE ? KeywordLibrary::part()
                                                    : KeywordLibrary::generated(pick % KeywordLibrary::generated_count());
        deck = "*";
        deck += entry.name();
        deck += in.until('\n').substr(0, 40);
        deck += '\n';
        const std::vector<char> body = in.rest();
        deck.append(body.begin(), body.end());
    }

    KeywordText text = keyword_text_from_source(SourceBytes::owned(std::vector<char>(deck.begin(), deck.end())),
                                                "fuzz.k");
    std::optional<KeywordEntry> first;
    for (std::size_t b = 0; b < text.blocks.size() && b < 8; ++b) {
        const std::optional<BuiltinBlock> bb = builtin_block(text, b);
        if (!bb) continue;
        if (!first) first = bb->entry;
        const CardStructure& s = structure_of(bb->entry);
        const std::size_t records = count_records(s, bb->block);
        for_each_reference(s, bb->block, [&](const ReferenceSite& site) { FUZZ_REQUIRE(site.record < records); });
        for_each_card_line(s, bb->block, [&](const CardLine& line) {
            FUZZ_REQUIRE(line.line_start <= line.line_end && line.line_end <= bb->block.body.size());
        });
        if (!s.keys.empty()) {
            const std::string& key = s.keys[(pick + b) % s.keys.size()].key;
            for_each_field_site(s, bb->block, key, [&](std::size_t, std::size_t, const FieldSite& site) {
                FUZZ_REQUIRE(site.line_end <= bb->block.body.size());
                FUZZ_REQUIRE(!site.has_field || (site.field_start <= site.field_end && site.field_end <= site.line_end));
            });
            (void)locate_field(s, bb->block, 0, key, 0);
        }
    }
    if (first) {
        const std::vector<const KeywordText*> files{&text};
        (void)read_builtin(files, *first, StructuredReadOptions{64});
    }
    return 0;
}
