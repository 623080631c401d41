// UTF-8 checks and Unicode white space, for the few places where file bytes
// are handed out as text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvik {

bool is_valid_utf8(std::string_view bytes);

// Field bytes as text: kept as they are when they are UTF-8, otherwise read
// as Latin-1 (each byte one character), the encoding of nearly every deck
// that is not UTF-8. Never fails and never drops a byte, so a heading such as
// "Tr\xe4ger" reads as "Träger" rather than as nothing.
std::string decode_text(std::string_view bytes);

// The bytes as valid UTF-8: every ill-formed sequence becomes U+FFFD, one
// replacement per maximal ill-formed subpart (as Python's "replace" handler
// and the Unicode standard's recommended practice do).
std::string utf8_lossy(std::string_view bytes);

// The text with Unicode white space removed at both ends (valid UTF-8 input).
std::string_view trim_unicode_whitespace(std::string_view text);

// Non-empty words between runs of Unicode white space (valid UTF-8 input).
std::vector<std::string> split_unicode_whitespace(std::string_view text);

}  // namespace morvik
