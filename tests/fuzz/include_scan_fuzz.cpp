// The include statements of any bytes: the byte scanner in one piece and cut
// into chunks of a few bytes across the pool (the two must agree), the
// classification of each keyword line, the file-name reader from every line
// start, and the block scanner with its *INCLUDE_TRANSFORM offsets.
#include <string>

#include "file/keyword_text.hpp"
#include "fuzz_input.hpp"
#include "include/include.hpp"
#include "platform/bytes.hpp"

using namespace morvik;

namespace {

bool same(const std::vector<IncludeRef>& a, const std::vector<IncludeRef>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].kind != b[i].kind) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::size_t parts = 2 + in.byte() % 6;
    std::vector<char> bytes = in.rest();
    const std::string_view view(bytes.data(), bytes.size());

    const std::vector<IncludeRef> whole = scan_includes_bytes(view);
    FUZZ_REQUIRE(same(whole, scan_includes_bytes(view, ByteScanOptions{1, parts})));
    for (std::size_t cut : include_scan_cuts(view, parts)) FUZZ_REQUIRE(cut <= view.size());

    for (std::size_t at = 0; at < view.size();) {
        const std::size_t end = view.find('\n', at);
        const std::string_view line = view.substr(at, end == std::string_view::npos ? view.size() - at : end - at);
        if (!line.empty() && line[0] == '*') (void)classify_include_line(line);
        (void)read_include_name(view, at);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }

    KeywordText text = keyword_text_from_source(SourceBytes::owned(std::move(bytes)), "fuzz.k");
    for (const IncludeRef& ref : scan_includes_blocks(text)) FUZZ_REQUIRE(ref.block < text.blocks.size());
    return 0;
}
