// Reading the numbers of an LSDA file: unsigned fields of 1, 2, 4 or 8 bytes
// and typed elements, in either byte order, and the overflow-checked size
// arithmetic every offset goes through before a byte is touched.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morvik::lsda {

static_assert(std::endian::native == std::endian::little, "LSDA decoding assumes a little-endian host");

inline bool valid_width(unsigned width) { return width == 1 || width == 2 || width == 4 || width == 8; }

// The unsigned number of `width` bytes (at most 8) at `p`, byte by byte:
// the reference that load_uint must agree with.
inline std::uint64_t load_uint_reference(const unsigned char* p, unsigned width, bool big_endian) {
    std::uint64_t v = 0;
    if (big_endian) {
        for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
    } else {
        for (unsigned i = width; i-- > 0;) v = (v << 8) | p[i];
    }
    return v;
}

// The same, one load for the widths the format allows (every record of a
// symbol table has two or three such fields, so opening a big binout reads
// hundreds of thousands of them).
inline std::uint64_t load_uint(const unsigned char* p, unsigned width, bool big_endian) {
    switch (width) {
        case 8: {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            return big_endian ? __builtin_bswap64(v) : v;
        }
        case 4: {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return big_endian ? __builtin_bswap32(v) : v;
        }
        case 2: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return big_endian ? __builtin_bswap16(v) : v;
        }
        case 1:
            return p[0];
        default:
            return load_uint_reference(p, width, big_endian);
    }
}

// One element of type T at `p`, swapped when the file is big-endian.
template <class T>
inline T load_element(const unsigned char* p, bool big_endian) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, p, sizeof(T));
    if (big_endian) {
        for (std::size_t i = 0; i < sizeof(T) / 2; ++i) {
            unsigned char t = bytes[i];
            bytes[i] = bytes[sizeof(T) - 1 - i];
            bytes[sizeof(T) - 1 - i] = t;
        }
    }
    T v;
    std::memcpy(&v, bytes, sizeof(T));
    return v;
}

// Whether [offset, offset + length) lies inside a file of `size` bytes,
// without overflowing on hostile values.
inline bool within(std::size_t size, std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
}

// a + b and a * b, false when the result does not fit 64 bits.
inline bool checked_add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_add_overflow(a, b, &out);
}
inline bool checked_mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}

}  // namespace morvik::lsda
