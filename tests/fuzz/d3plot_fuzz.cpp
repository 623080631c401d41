// A d3plot family of one or two members of any bytes: the word size, the
// control block and its layout scan, the state index over both members,
// then the named arrays of the first and last state (or the geometry),
// copied and viewed, each value read checked to lie inside its member.
#include <string>

#include "fuzz_input.hpp"
#include "platform/bytes.hpp"
#include "results/d3plot/array_reads.hpp"
#include "results/d3plot/block_layout.hpp"
#include "results/d3plot/database.hpp"

using namespace morvik;
using namespace morvik::d3plot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::size_t split = in.u16();  // bytes of the second member (0: a family of one)
    std::vector<char> all = in.rest();
    const std::size_t second = split < all.size() ? split : 0;
    std::vector<std::string> paths{"fuzz.d3plot"};
    std::vector<SourceBytes> members;
    members.push_back(SourceBytes::owned(std::vector<char>(all.begin(), all.end() - static_cast<std::ptrdiff_t>(second))));
    if (second != 0) {
        paths.emplace_back("fuzz.d3plot01");
        members.push_back(SourceBytes::owned(std::vector<char>(all.end() - static_cast<std::ptrdiff_t>(second), all.end())));
    }

    auto opened = Database::from_bytes(std::move(paths), std::move(members));
    if (!opened) return 0;
    const Database& db = *opened.value();
    for (std::uint8_t b = 0; b < kStateBlockNames.size(); ++b) {
        if (auto layout = block_layout(db.control(), static_cast<StateBlock>(b)))
            FUZZ_REQUIRE(layout->offset + layout->words() <= db.control().state_words);
    }
    for (std::uint8_t f = 0; f < kInterfaceFieldNames.size(); ++f)
        (void)interface_field_span(db.control(), static_cast<InterfaceField>(f));
    (void)db.initial_coordinates();

    std::vector<std::size_t> states;
    if (db.num_states() > 0) states = {0, db.num_states() - 1};
    const ArraySelection selection{states, std::nullopt};
    std::vector<char> out;
    for (const NamedArray& a : db.arrays().present()) {
        std::uint64_t values = 1;
        for (std::uint64_t d : selected_shape(a, selection)) values = d != 0 && values > (std::uint64_t{1} << 22) / d ? ~std::uint64_t{0} : values * d;
        const std::uint64_t bytes = values == ~std::uint64_t{0} ? values : values * value_bytes(a, db.control().word_size);
        if (bytes > (std::uint64_t{1} << 24)) continue;  // a large model is no fault; copying it teaches nothing
        out.assign(static_cast<std::size_t>(bytes), 0);
        copy_array(db, a, selection, out.data());
        (void)array_view(db, a, selection);
    }
    return 0;
}
