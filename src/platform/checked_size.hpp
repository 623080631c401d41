// Unsigned 64-bit sizes whose arithmetic remembers overflow. Offsets in
// binary result files are products of counts read from the file itself, so a
// corrupt header can make any of them wrap; computing with CheckedSize and
// testing ok() once at the end replaces a branch after every operation.
#pragma once

#include <cstdint>
#include <optional>

namespace morvik {

class CheckedSize {
public:
    constexpr CheckedSize() = default;
    constexpr CheckedSize(std::uint64_t v) : value_(v) {}  // NOLINT: implicit on purpose

    static constexpr CheckedSize overflowed() {
        CheckedSize s;
        s.ok_ = false;
        return s;
    }

    constexpr bool ok() const { return ok_; }
    // Meaningful only when ok().
    constexpr std::uint64_t value() const { return value_; }

    friend constexpr CheckedSize operator+(CheckedSize a, CheckedSize b) {
        CheckedSize r;
        r.ok_ = a.ok_ && b.ok_ && !__builtin_add_overflow(a.value_, b.value_, &r.value_);
        return r;
    }
    friend constexpr CheckedSize operator*(CheckedSize a, CheckedSize b) {
        CheckedSize r;
        r.ok_ = a.ok_ && b.ok_ && !__builtin_mul_overflow(a.value_, b.value_, &r.value_);
        return r;
    }
    constexpr CheckedSize& operator+=(CheckedSize b) { return *this = *this + b; }
    constexpr CheckedSize& operator*=(CheckedSize b) { return *this = *this * b; }

private:
    std::uint64_t value_ = 0;
    bool ok_ = true;
};

// A position among `count` items given as sequences take it: from the front
// when non-negative, from the end when negative (-1 is the last item).
// Nothing when it falls outside.
constexpr std::optional<std::uint64_t> index_from_either_end(std::int64_t index, std::uint64_t count) {
    if (index >= 0) {
        if (static_cast<std::uint64_t>(index) < count) return static_cast<std::uint64_t>(index);
        return std::nullopt;
    }
    // -(index + 1) cannot overflow, unlike -index for the smallest int64.
    const std::uint64_t back = static_cast<std::uint64_t>(-(index + 1)) + 1;
    if (back <= count) return count - back;
    return std::nullopt;
}

}  // namespace morvik
