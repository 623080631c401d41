// Keyword text as any file may hold it: the block splitter, in one piece and
// cut across the pool at every few bytes (the two must agree), then each
// block's name, options, body and raw cards.
#include <string>

#include "file/keyword_text.hpp"
#include "fuzz_input.hpp"
#include "keywords/raw_cards.hpp"
#include "platform/bytes.hpp"

using namespace morvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::size_t pieces = 1 + in.byte() % 7;
    std::vector<char> bytes = in.rest();
    const std::string_view view(bytes.data(), bytes.size());

    const std::vector<BlockSpan> whole = split_blocks(view);
    const std::vector<BlockSpan> cut = split_blocks(view, SplitOptions{1, pieces});
    FUZZ_REQUIRE(whole.size() == cut.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        FUZZ_REQUIRE(whole[i].start == cut[i].start && whole[i].end == cut[i].end);
        FUZZ_REQUIRE(whole[i].body_start == cut[i].body_start);
        FUZZ_REQUIRE(whole[i].start <= whole[i].keyword_line_start);
        FUZZ_REQUIRE(whole[i].body_start <= whole[i].end && whole[i].end <= bytes.size());
    }

    KeywordText text = keyword_text_from_source(SourceBytes::owned(std::move(bytes)), "fuzz.k");
    for (std::size_t b = 0; b < text.blocks.size() && b < 64; ++b) {
        const BlockSpan& span = text.blocks[b];
        (void)block_name(text.bytes(), span);
        (void)block_options(text.bytes(), span);
        (void)canonical_base(block_name_bytes(text.bytes(), span));
        const std::string_view body = block_body(text.bytes(), span);
        FUZZ_REQUIRE(body.size() <= text.bytes().size());
        (void)block_raw_cards(text, b);
    }
    FUZZ_REQUIRE(reassemble(text) == text.bytes());
    return 0;
}
