// A binout file of any bytes: its header, the walk over its records and
// symbol-table chain into the index, then every dataset the index lists,
// located, decoded and converted, and every directory listed.
#include <string>

#include "fuzz_input.hpp"
#include "platform/bytes.hpp"
#include "results/lsda/container.hpp"
#include "results/lsda/values.hpp"

using namespace morvik;
using namespace morvik::lsda;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    auto file = lsda_file_from("fuzz.binout", SourceBytes::owned(in.rest()));
    if (!file) return 0;
    Container binout;
    binout.files.push_back(std::move(file.value()));
    IndexBuilder builder;
    if (!read_symbol_tables(binout.files[0], 0, builder)) return 0;
    binout.index = std::move(builder).freeze();

    std::vector<std::uint32_t> pending{LsdaIndex::kRoot};
    std::size_t visited = 0;
    while (!pending.empty() && ++visited < 4096) {
        const std::uint32_t dir = pending.back();
        pending.pop_back();
        (void)child_names(binout.index, dir);
        for (const auto& child : binout.index.children(dir)) {
            FUZZ_REQUIRE(binout.index.find(dir, child.name) != nullptr);
            if (child.node.is_dir) {
                pending.push_back(child.node.index);
                continue;
            }
            auto span = locate(binout, binout.index.dataset(child.node.index));
            if (!span) continue;
            const TypedValues values = decode(span.value());
            const std::vector<double> f64 = to_f64(span.value());
            FUZZ_REQUIRE(f64.size() == f64_count(span.value()));
            if (!f64.empty()) FUZZ_REQUIRE(element_f64(span.value(), f64.size() - 1) == f64.back() || f64.back() != f64.back());
            (void)values;
        }
    }
    return 0;
}
