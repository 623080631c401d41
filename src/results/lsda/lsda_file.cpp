#include "results/lsda/lsda_file.hpp"

#include "results/lsda/errors.hpp"

namespace morvik::lsda {

Result<LsdaFile> open_lsda_file(const std::string& path) {
    auto bytes = SourceBytes::open_file(path);
    if (!bytes) return std::move(bytes).error().in_file(path);
    return lsda_file_from(path, std::move(bytes.value()));
}

Result<LsdaFile> lsda_file_from(std::string path, SourceBytes bytes) {
    LsdaFile file;
    file.path = std::move(path);
    file.bytes = std::move(bytes);
    if (file.size() < kHeaderSize)
        return conversion_error("LSDA file shorter than its 8-byte header").in_file(file.path);
    // Byte 0 (the header size) is not trusted: records always start at 8.
    const unsigned char* h = file.data();
    file.length_width = h[1];
    file.offset_width = h[2];
    file.command_width = h[3];
    file.type_width = h[4];
    file.big_endian = h[5] != 1;
    // Lengths and offsets of 1, 2, 4 or 8 bytes, a one-byte command (the
    // only width read) and a type code of 1 to 8 bytes: anything else (a
    // deck, a d3plot) is not LSDA, and saying so beats naming the first
    // field that cannot be read.
    const auto width_ok = [](unsigned w) { return w == 1 || w == 2 || w == 4 || w == 8; };
    if (!width_ok(file.length_width) || !width_ok(file.offset_width) || file.command_width != 1 ||
        file.type_width < 1 || file.type_width > 8)
        return make_error(ErrorKind::Runtime, "not a binout file: " + file.path);
    return file;
}

}  // namespace morvik::lsda
