#include "results/lsda/lsda_file.hpp"

#include "results/lsda/errors.hpp"

namespace morvik::lsda {

Result<LsdaFile> open_lsda_file(const std::string& path) {
    auto bytes = SourceBytes::open_file(path);
    if (!bytes) return io_error(bytes.error(), path);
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
    return file;
}

}  // namespace morvik::lsda
