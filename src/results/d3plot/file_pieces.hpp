// A file being built from arrays: small words are written into an owned
// buffer, large arrays are referenced where they lie, so that writing the
// file gathers them without first copying everything into one buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvik::d3plot {

class FilePieces {
public:
    // Little-endian words of 4 bytes (single precision) or 8 (double).
    explicit FilePieces(unsigned word_size = 4) : ws_(word_size) {}

    unsigned word_size() const { return ws_; }

    // Every integer reaching here was checked to fit the word.
    void integer(std::int64_t v) {
        if (ws_ == 8) return own(&v, 8);
        const auto w = static_cast<std::int32_t>(v);
        own(&w, 4);
    }
    void real(double v) {
        if (ws_ == 8) return own(&v, 8);
        const auto w = static_cast<float>(v);
        own(&w, 4);
    }
    void bytes(const void* p, std::size_t n) { own(p, n); }
    // Arrays: referenced, not copied, unless small. They must outlive the
    // pieces. 32-bit integers are widened (copied) in double precision.
    void integers(std::span<const std::int32_t> values) {
        if (ws_ == 4) return array(values.data(), values.size() * 4);
        for (std::int32_t v : values) integer(v);
    }
    void reals(std::span<const float> values) { array(values.data(), values.size() * 4); }
    // Words already in the file's width and byte order.
    void words(std::span<const char> bytes) { array(bytes.data(), bytes.size()); }

    std::uint64_t size() const { return size_; }

    // The pieces in file order; valid while this object and the referenced
    // arrays live and nothing is appended.
    std::vector<std::string_view> views() const {
        std::vector<std::string_view> out;
        out.reserve(entries_.size());
        for (const Entry& e : entries_) out.emplace_back(e.data ? e.data : owned_.data() + e.offset, e.size);
        return out;
    }

    void copy_to(char* out) const {
        for (std::string_view v : views()) {
            if (!v.empty()) std::memcpy(out, v.data(), v.size());
            out += v.size();
        }
    }

private:
    // Below this an array is copied: a piece per small array would cost
    // more than the copy.
    static constexpr std::size_t kReferenceBytes = 64 * 1024;

    struct Entry {
        const char* data;     // referenced bytes, or nullptr for owned ones
        std::size_t offset;   // into owned_
        std::size_t size;
    };

    void own(const void* p, std::size_t n) {
        if (n == 0) return;
        if (entries_.empty() || entries_.back().data != nullptr) entries_.push_back({nullptr, owned_.size(), 0});
        owned_.append(static_cast<const char*>(p), n);
        entries_.back().size += n;
        size_ += n;
    }

    void array(const void* p, std::size_t n) {
        if (n < kReferenceBytes) return own(p, n);
        entries_.push_back({static_cast<const char*>(p), 0, n});
        size_ += n;
    }

    unsigned ws_;
    std::string owned_;
    std::vector<Entry> entries_;
    std::uint64_t size_ = 0;
};

}  // namespace morvik::d3plot
