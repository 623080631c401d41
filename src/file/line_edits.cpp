#include "file/line_edits.hpp"

#include <algorithm>
#include <cstring>

namespace morvik {

std::string_view LineEdits::current(std::string_view bytes, std::uint64_t start, std::uint64_t end) const {
    if (!lines_.empty()) {
        auto it = lines_.find(start);
        if (it != lines_.end()) return it->second.content;
    }
    return bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

void LineEdits::set(std::uint64_t start, std::uint64_t end, std::string content) {
    auto [it, added] = lines_.try_emplace(start);
    it->second.end = end;
    it->second.content = std::move(content);
    if (added) {
        if (!order_.empty() && start < order_.back()) sorted_ = false;
        order_.push_back(start);
    }
}

const std::vector<std::uint64_t>& LineEdits::order() const {
    if (!sorted_) {
        std::sort(order_.begin(), order_.end());
        sorted_ = true;
    }
    return order_;
}

std::size_t LineEdits::assembled_range_size(std::string_view bytes, std::uint64_t from, std::uint64_t to) const {
    std::size_t n = static_cast<std::size_t>(to - from);
    const std::vector<std::uint64_t>& starts = order();
    for (auto it = std::lower_bound(starts.begin(), starts.end(), from); it != starts.end() && *it < to; ++it) {
        const Line& line = lines_.find(*it)->second;
        n = n - static_cast<std::size_t>(line.end - *it) + line.content.size();
    }
    (void)bytes;
    return n;
}

void LineEdits::assemble_range_into(std::string_view bytes, std::uint64_t from, std::uint64_t to, char* out) const {
    const std::vector<std::uint64_t>& starts = order();
    std::uint64_t at = from;
    for (auto it = std::lower_bound(starts.begin(), starts.end(), from); it != starts.end() && *it < to; ++it) {
        const Line& line = lines_.find(*it)->second;
        std::memcpy(out, bytes.data() + at, static_cast<std::size_t>(*it - at));
        out += *it - at;
        std::memcpy(out, line.content.data(), line.content.size());
        out += line.content.size();
        at = line.end;
    }
    if (to > at) std::memcpy(out, bytes.data() + at, static_cast<std::size_t>(to - at));
}

std::size_t LineEdits::assembled_size(std::string_view bytes) const {
    return assembled_range_size(bytes, 0, bytes.size());
}

void LineEdits::assemble_into(std::string_view bytes, char* out) const {
    assemble_range_into(bytes, 0, bytes.size(), out);
}

}  // namespace morvik
