// Floating-point input of the writers and the editor: a flat run of float32
// or float64 values (a NumPy array read in C order), stored as binary32.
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

    std::vector<float> to_float32() const {
        std::vector<float> out(count);
        store(reinterpret_cast<char*>(out.data()));
        return out;
    }
};

}  // namespace morvik::d3plot
