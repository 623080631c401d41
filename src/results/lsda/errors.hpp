// The failures of the binout layer, each with the kind that decides its
// Python exception and the message prefix users match on.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace morvik::lsda {

// A record-length or offset field whose width is not 1, 2, 4 or 8 bytes.
inline Error bad_width_error() { return make_error(ErrorKind::Parse, "Invalid data type size"); }

// No file matches the pattern: FileNotFoundError, naming the pattern.
inline Error no_file_error(std::string_view pattern) {
    Error e = make_error(ErrorKind::Io, "File not found");
    e.os_code = ENOENT;
    return std::move(e).in_file(std::string(pattern));
}

inline Error missing_error(std::string_view segment) {
    return make_error(ErrorKind::NotFound, "Symbol not found: " + std::string(segment));
}

// "Invalid path: " and a reason: malformed patterns and unusable paths.
inline Error path_error(std::string_view reason) {
    return make_error(ErrorKind::Runtime, "Invalid path: " + std::string(reason));
}

// Bytes that do not make a valid LSDA structure.
inline Error conversion_error(std::string_view what) {
    return make_error(ErrorKind::Parse, "Conversion error: " + std::string(what));
}

inline constexpr std::string_view kReadPastEnd = "read past end of LSDA file";
inline constexpr std::string_view kSeekOutOfRange = "seek out of range in LSDA file";
inline constexpr std::string_view kDataPastEnd = "symbol data past end of file";

}  // namespace morvik::lsda
