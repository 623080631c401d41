// The 16-byte decimal slot: the coordinate field of a standard-format node
// ("     -804.318945", " 6.000000238E-01"), read exactly without the general
// number routine. Two kernels with one contract, both always built:
//   read_scalar  the plain reference, byte by byte;
//   read_sse2    the fast kernel (x86-64), checking all 16 bytes at once.
// `read` is the fastest one built. Native tests run both over the same
// seeded slots and require identical answers.
//
// Contract. A slot is accepted when it is: blanks, an optional sign, then
// digits with at most one point running to the end of the slot, or to byte
// 12 when bytes 12..15 hold an exponent E+dd / E-dd (either case of E); at
// least one digit. The digits must form an integer m <= 2^53 and the scale
// (exponent minus digits after the point) lie within +-22; then m and the
// power of ten are exact doubles and one multiplication or division rounds
// once, giving the correctly rounded value. Any other slot gives false
// (nothing written) and the general reader decides.
#pragma once

#include <cstddef>

namespace morvik::slot16 {

bool read_scalar(const char* slot, double& out);
#if defined(__SSE2__)
bool read_sse2(const char* slot, double& out);
#endif

// A trimmed text of 1 to 16 bytes, right-aligned behind blanks into a slot
// and read as above.
bool read_text_scalar(const char* text, std::size_t n, double& out);
#if defined(__SSE2__)
bool read_text_sse2(const char* text, std::size_t n, double& out);
#endif

inline bool read(const char* slot, double& out) {
#if defined(__SSE2__)
    return read_sse2(slot, out);
#else
    return read_scalar(slot, out);
#endif
}

inline bool read_text(const char* text, std::size_t n, double& out) {
#if defined(__SSE2__)
    return read_text_sse2(text, n, out);
#else
    return read_text_scalar(text, n, out);
#endif
}

}  // namespace morvik::slot16
