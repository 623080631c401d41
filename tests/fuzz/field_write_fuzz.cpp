// The one field writer of deck edits on any line, column widths, column and
// value: the result is one line, and a field written in place leaves every
// byte outside its columns as it was.
#include <string>

#include "fuzz_input.hpp"
#include "parser/field_write.hpp"

using namespace morvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t flags = in.byte();
    const std::size_t col = in.byte() % 12;
    std::vector<std::uint64_t> widths(in.byte() % 10);
    for (std::uint64_t& w : widths) w = in.byte() % 24;
    const std::string_view value_in = in.until('\n');
    const std::vector<char> value(value_in.begin(), value_in.end());
    // The writer takes one line's content: the input's up to its first LF.
    const std::string_view rest_line = in.until('\n');
    const std::vector<char> line(rest_line.begin(), rest_line.end());

    auto written = write_field(std::string_view(line.data(), line.size()), col, widths,
                               std::string_view(value.data(), value.size()),
                               (flags & 1) ? FieldAlign::Left : FieldAlign::Right, (flags & 2) != 0);
    if (!written || !written.value()) return 0;
    const FieldWriteResult& r = *written.value();
    FUZZ_REQUIRE(r.line.find('\n') == std::string::npos);
    const std::string_view before(line.data(), line.size());
    if (r.kind == FieldWriteKind::InPlace && before.find(',') == std::string_view::npos && col < widths.size()) {
        std::uint64_t start = 0;
        for (std::size_t k = 0; k < col; ++k) start += widths[k];
        const std::uint64_t end = start + widths[col];
        for (std::size_t i = 0; i < before.size(); ++i)
            if (i < start || i >= end) FUZZ_REQUIRE(i < r.line.size() && r.line[i] == before[i]);
    }
    return 0;
}
