// Floating-point input of the writers and the editor: a flat run of float32
// or float64 values (a NumPy array read in C order), stored as words of the
// file: binary32, or binary64 in double-precision files.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

namespace morvik::d3plot {

struct Reals {
    const void* data = nullptr;
    std::size_t count = 0;
    bool f64 = false;

    // Writes the values as binary32 words, little-endian, from `out` on.
    void store(char* out) const { store_part(out, 0, count); }

    // Writes values [begin, end) to their places after `out`, so that parts
    // of a large array can be stored on several threads.
    void store_part(char* out, std::size_t begin, std::size_t end) const {
        if (!f64) {
            if (end > begin) std::memcpy(out + begin * 4, static_cast<const char*>(data) + begin * 4, (end - begin) * 4);
            return;
        }
        const auto* in = static_cast<const double*>(data);
        for (std::size_t i = begin; i < end; ++i) {
            const auto v = static_cast<float>(in[i]);
            std::memcpy(out + i * 4, &v, 4);
        }
    }

    // The same in words of `word_size` bytes: binary64 values for 8.
    void store_part_words(char* out, std::size_t begin, std::size_t end, unsigned word_size) const {
        if (word_size == 4) return store_part(out, begin, end);
        for (std::size_t i = begin; i < end; ++i) {
            double v;
            if (f64) {
                std::memcpy(&v, static_cast<const char*>(data) + i * 8, 8);
            } else {
                float f;
                std::memcpy(&f, static_cast<const char*>(data) + i * 4, 4);
                v = f;
            }
            std::memcpy(out + i * 8, &v, 8);
        }
    }

    std::vector<float> to_float32() const {
        std::vector<float> out(count);
        store(reinterpret_cast<char*>(out.data()));
        return out;
    }

    // The values as words of `word_size` bytes: binary32, or binary64 (from
    // float32 input, widened exactly).
    std::vector<char> to_words(unsigned word_size) const {
        std::vector<char> out(count * word_size);
        store_part_words(out.data(), 0, count, word_size);
        return out;
    }
};

}  // namespace morvik::d3plot
