// Words of one d3plot or intfor file. Every value in these files is one
// little-endian word of 4 bytes (int32 / binary32) or 8 bytes (int64 /
// binary64); positions are word indices from the start of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morvik::d3plot {

// The bytes of one family member: a map or an owned buffer.
struct FileView {
    const char* data = nullptr;
    std::size_t size = 0;
};

// Reads words of one file by index. A word that lies wholly or partly past
// the end of the file reads as 0: the layout scan walks section headers that
// a truncated file may not hold, and must not read outside the bytes.
class Words {
public:
    Words(FileView file, unsigned word_size) : file_(file), word_size_(word_size) {}

    unsigned word_size() const { return word_size_; }
    std::uint64_t count() const { return file_.size / word_size_; }
    bool holds(std::uint64_t k) const { return k < count(); }

    // Sign-extended integer word.
    std::int64_t integer(std::uint64_t k) const {
        if (!holds(k)) return 0;
        const char* p = file_.data + k * word_size_;
        if (word_size_ == 4) {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        std::int64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }

    // A count word: negative values count as 0.
    std::uint64_t clamped(std::uint64_t k) const {
        std::int64_t v = integer(k);
        return v > 0 ? static_cast<std::uint64_t>(v) : 0;
    }

    double real(std::uint64_t k) const {
        if (!holds(k)) return 0.0;
        const char* p = file_.data + k * word_size_;
        if (word_size_ == 4) {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
        double v;
        std::memcpy(&v, p, 8);
        return v;
    }

private:
    FileView file_;
    unsigned word_size_;
};

// Decimal digits of a possibly negative word: floor division by 10 and a
// non-negative remainder, so -1 has last digit 9 and tens digit 9.
inline std::int64_t last_digit(std::int64_t v) {
    std::int64_t r = v % 10;
    return r < 0 ? r + 10 : r;
}
inline std::int64_t floor_div10(std::int64_t v) {
    std::int64_t q = v / 10;
    return (v % 10 < 0) ? q - 1 : q;
}
inline std::int64_t tens_digit(std::int64_t v) { return last_digit(floor_div10(v)); }

}  // namespace morvik::d3plot
