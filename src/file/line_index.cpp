#include "file/line_index.hpp"

#include "file/keyword_text.hpp"
#include "parser/cards.hpp"

namespace morvik {

LineIndex::~LineIndex() {
    for (auto& t : tables_) delete t.load();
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

}  // namespace morvik
