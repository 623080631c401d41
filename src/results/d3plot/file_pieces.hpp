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
    // 4-byte little-endian words. Every integer reaching here was checked
    // to fit 32 bits.
    void integer(std::int64_t v) {
        const auto w = static_cast<std::int32_t>(v);
        own(&w, 4);
    }
    void real(double v) {
        const auto w = static_cast<float>(v);
        own(&w, 4);
    }
    void bytes(const void* p, std::size_t n) { own(p, n); }
    // Arrays: referenced, not copied, unless small. They must outlive the
    // pieces.
    void integers(std::span<const std::int32_t> values) { array(values.data(), values.size() * 4); }
    void reals(std::span<const float> values) { array(values.data(), values.size() * 4); }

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

    std::string owned_;
    std::vector<Entry> entries_;
    std::uint64_t size_ = 0;
};

}  // namespace morvik::d3plot
