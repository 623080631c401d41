// One file of a binout: its read-only bytes and the field widths and byte
// order its 8-byte header declares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.hpp"
#include "platform/error.hpp"

namespace morvik::lsda {

inline constexpr std::size_t kHeaderSize = 8;

struct LsdaFile {
    std::string path;
    SourceBytes bytes;
    unsigned length_width = 8;   // L: record-length and element-count fields
    unsigned offset_width = 8;   // O: file-offset fields
    unsigned command_width = 1;  // C: the command field (only its first byte is read)
    unsigned type_width = 1;     // T: the type-code field (only its first byte is read)
    bool big_endian = false;

    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes.data()); }
    std::size_t size() const { return bytes.size(); }
};

// Maps the file and reads its header. Unreadable: the system's error (a
// folder is IsADirectoryError); shorter than the header: "Conversion error:
// LSDA file shorter than its 8-byte header"; a header whose field widths no
// LSDA file has: "not a binout file: {path}".
Result<LsdaFile> open_lsda_file(const std::string& path);

// The same for bytes already at hand (`path` names them in errors).
Result<LsdaFile> lsda_file_from(std::string path, SourceBytes bytes);

}  // namespace morvik::lsda
