#include "file/line_index.hpp"

#include <algorithm>

#include "file/keyword_text.hpp"
#include "parser/cards.hpp"
#include "parser/line_scan.hpp"
#include "platform/assert.hpp"
#include "platform/pool.hpp"

namespace morvik {

LineIndex::LineIndex(LineNumbering numbering) : numbering_(numbering) {
    MORVIK_ASSERT(numbering_.stride > 0, "checkpoints are a positive stride apart");
}

LineIndex::~LineIndex() {
    for (auto& t : tables_) delete t.load();
}

const std::vector<std::uint64_t>& LineIndex::checkpoints(std::string_view bytes) const {
    std::call_once(counted_, [&] {
        const std::size_t stride = numbering_.stride;
        const std::size_t n = bytes.size();
        // Entry k counts the line feeds of stride k - 1; a prefix sum then
        // makes it the count before byte k * stride. The last entry stands at
        // or past the end, so every offset up to the end has one before it.
        const std::size_t strides = n / stride + 1;
        std::vector<std::uint64_t> feeds(strides + 1, 0);
        auto count = [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) feeds[k + 1] = count_line_feeds(bytes.substr(k * stride, stride));
        };
        // A large file is counted in pieces on the pool: the count is bound by
        // memory, and a file of a million lines takes milliseconds alone.
        if (n < numbering_.parallel_from || pool::concurrency() < 2) {
            count(0, strides);
        } else {
            const std::size_t grain = std::max<std::size_t>(1, strides / (pool::concurrency() * 4));
            pool::for_each_range(strides, grain, count);
        }
        for (std::size_t k = 1; k < feeds.size(); ++k) feeds[k] += feeds[k - 1];
        feeds.pop_back();
        feeds_before_ = std::move(feeds);
    });
    return feeds_before_;
}

std::uint64_t LineIndex::line_of(const KeywordText& text, std::uint64_t offset) const {
    const std::string_view bytes = text.bytes();
    const std::vector<std::uint64_t>& feeds = checkpoints(bytes);
    const std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes.size()));
    const std::size_t k = at / numbering_.stride;
    const std::size_t from = k * numbering_.stride;
    return 1 + feeds[k] + count_line_feeds(bytes.substr(from, at - from));
}

const std::vector<LineIndex::Line>& LineIndex::card_lines(const KeywordText& text, std::size_t block) const {
    {
        std::lock_guard lock(mutex_);
        if (tables_.size() != text.blocks.size()) {
            // Sized once, before any table exists: a text's blocks never change.
            std::vector<std::atomic<const std::vector<Line>*>> sized(text.blocks.size());
            tables_.swap(sized);
        }
    }
    std::atomic<const std::vector<Line>*>& slot = tables_.at(block);
    if (const std::vector<Line>* t = slot.load(std::memory_order_acquire)) return *t;
    const std::string_view bytes = text.bytes();
    const BlockSpan& span = text.blocks[block];
    const std::string_view body = block_body(bytes, span);
    auto table = std::make_unique<std::vector<Line>>();
    for_each_raw_card_line(body, [&](std::string_view line) {
        const auto start = static_cast<std::uint64_t>(line.data() - bytes.data());
        table->push_back(Line{start, start + line.size()});
    });
    const std::vector<Line>* expected = nullptr;
    if (slot.compare_exchange_strong(expected, table.get(), std::memory_order_acq_rel)) return *table.release();
    return *expected;  // another thread built it first
}

LineCursor::LineCursor(const KeywordText& text) : text_(&text) {}

std::uint64_t LineCursor::line_of(std::uint64_t offset) {
    const std::string_view bytes = text_->bytes();
    offset = std::min<std::uint64_t>(offset, bytes.size());
    const std::uint64_t stride = text_->line_index->stride();
    // Within the stride of the last place, forward: the bytes between are
    // fewer than those from the stride's checkpoint.
    if (line_ != 0 && offset >= at_ && offset / stride == at_ / stride) {
        line_ += count_line_feeds(bytes.substr(static_cast<std::size_t>(at_), static_cast<std::size_t>(offset - at_)));
    } else {
        line_ = text_->line_index->line_of(*text_, offset);
    }
    at_ = offset;
    return line_;
}

std::uint64_t line_of(const KeywordText& text, std::uint64_t offset) { return text.line_index->line_of(text, offset); }

}  // namespace morvik
