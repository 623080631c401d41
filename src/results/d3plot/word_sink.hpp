// Writes the 4-byte little-endian words of a file being built into a buffer
// sized beforehand, front to back.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace morvik::d3plot {

class WordSink {
public:
    explicit WordSink(char* out) : out_(out) {}

    void integer(std::int64_t v) {
        // Every value reaching here was checked to fit 32 bits.
        const auto w = static_cast<std::int32_t>(v);
        std::memcpy(out_, &w, 4);
        out_ += 4;
    }
    void integers(std::span<const std::int32_t> values) { bytes(values.data(), values.size() * 4); }
    void real(double v) {
        const auto w = static_cast<float>(v);
        std::memcpy(out_, &w, 4);
        out_ += 4;
    }
    void reals(std::span<const float> values) { bytes(values.data(), values.size() * 4); }
    void bytes(const void* p, std::size_t n) {
        if (n != 0) std::memcpy(out_, p, n);
        out_ += n;
    }
    char* position() const { return out_; }

private:
    char* out_;
};

}  // namespace morvik::d3plot
