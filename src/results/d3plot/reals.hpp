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
    void store(char* out) const {
        if (!f64) {
            if (count != 0) std::memcpy(out, data, count * 4);
            return;
        }
        const auto* in = static_cast<const double*>(data);
        for (std::size_t i = 0; i < count; ++i) {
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
