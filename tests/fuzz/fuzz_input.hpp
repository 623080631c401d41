// What every fuzz target shares: the libFuzzer entry point's signature, a
// reader that takes a few leading bytes as choices (a keyword, a column, a
// split point) and leaves the rest as the untrusted bytes, and a check that
// stops the run loudly when two paths that must agree do not.
//
// Untrusted bytes are always copied into a buffer of exactly their size, so
// that AddressSanitizer sees a read one byte past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace morvik::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // The next byte, or 0 when none is left.
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }

    // Up to `n` bytes, as given.
    std::string_view take(std::size_t n) {
        n = n < size_ - pos_ ? n : size_ - pos_;
        std::string_view out(reinterpret_cast<const char*>(data_) + pos_, n);
        pos_ += n;
        return out;
    }

    // The bytes up to the next `stop` byte (which is consumed), or all that is left.
    std::string_view until(char stop) {
        std::string_view rest(reinterpret_cast<const char*>(data_) + pos_, size_ - pos_);
        std::size_t at = rest.find(stop);
        if (at == std::string_view::npos) at = rest.size();
        pos_ += at < rest.size() ? at + 1 : at;
        return rest.substr(0, at);
    }

    std::vector<char> rest() {
        std::vector<char> out(data_ + pos_, data_ + size_);
        pos_ = size_;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

[[noreturn]] inline void disagree(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

#define FUZZ_REQUIRE(cond)                                  \
    do {                                                    \
        if (!(cond)) ::morvik::fuzz::disagree(#cond);       \
    } while (false)

}  // namespace morvik::fuzz
