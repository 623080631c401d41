// Whether a file holds keyword text at all. A d3plot, a binout or a file of
// random bytes split into blocks gives a deck of no keywords that validates
// clean: a failure that would pass for success. Keyword text never holds a
// NUL byte, while binary files hold them early (their headers are mostly
// small integers), so the first 64 KiB decide.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace morvik {

// How much of a file's start is looked at.
inline constexpr std::size_t kTextProbeBytes = std::size_t{64} << 10;

// Whether `bytes` read as keyword text: no NUL byte among the first
// kTextProbeBytes, apart from the lines of encrypted sections (vendor
// materials ship ciphertext that may hold any byte between their BEGIN and
// END PGP MESSAGE lines).
bool is_keyword_text(std::string_view bytes);

// is_keyword_text of a file's first bytes, read without mapping the file. A
// stream or a device is not read and counts as text: opening it decides. An
// I/O error when the file cannot be opened or read.
Result<bool> file_is_keyword_text(const std::string& path);

// The error for a file whose bytes are no keyword text: Usage, "not a
// keyword file: {path}".
Error not_a_keyword_file(std::string_view path);

}  // namespace morvik
