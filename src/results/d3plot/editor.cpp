#include "results/d3plot/editor.hpp"

#include <algorithm>

#include "platform/bytes.hpp"
#include "platform/checked_size.hpp"
#include "platform/pool.hpp"
#include "results/d3plot/database.hpp"
#include "results/d3plot/family.hpp"

namespace morvik::d3plot {

namespace {

Error edit_error(std::string message) { return make_error(ErrorKind::Runtime, std::move(message)); }

std::vector<FileWrite> writes(const std::vector<std::string>& names, const std::vector<OwnedBytes>& buffers) {
    std::vector<FileWrite> out;
    out.reserve(buffers.size());
    for (std::size_t k = 0; k < buffers.size(); ++k)
        out.push_back(FileWrite{names[k], buffers[k].view()});
    return out;
}

}  // namespace

Result<Editor> Editor::load(const std::string& path) {
    Editor e;
    e.paths_ = find_family_files(path);
    e.buffers_.reserve(e.paths_.size());
    for (const std::string& member : e.paths_) {
        auto bytes = read_whole_file(member);
        if (!bytes) return std::move(bytes).error().in_file(member);
        e.buffers_.push_back(std::move(bytes.value()));
    }
    std::vector<FileView> views;
    views.reserve(e.buffers_.size());
    for (const auto& b : e.buffers_) views.push_back(FileView{b.data(), b.size()});
    auto index = index_family(views);
    if (!index) return std::move(index).error().in_file(e.paths_.front());
    e.index_ = std::move(index.value());
    return e;
}

Result<void> Editor::set_block(StateBlock block, std::int64_t asked, Reals data) {
    const auto layout = block_layout(index_.control, block);
    if (!layout) return edit_error("block not present in this d3plot");
    if (data.count != layout->words()) {
        return edit_error("data length " + std::to_string(data.count) + " != count*vars (" +
                          std::to_string(layout->words()) + ")");
    }
    const std::optional<std::uint64_t> state = index_from_either_end(asked, num_states());
    if (!state) {
        return make_error(ErrorKind::Range,
                          "state " + std::to_string(asked) + " out of range (" + std::to_string(num_states()) + ")");
    }
    const StateRef& s = index_.states[*state];
    OwnedBytes& buffer = buffers_[s.file];
    const unsigned ws = index_.control.word_size;
    const CheckedSize begin = CheckedSize(s.offset) + CheckedSize(layout->offset) * ws;
    const CheckedSize end = begin + CheckedSize(layout->words()) * ws;
    if (!end.ok() || end.value() > buffer.size()) return edit_error("block extent past end of file");
    // A block of millions of values is copied on every core: one thread
    // does not reach the memory's bandwidth.
    constexpr std::size_t kWordsPerTask = std::size_t{1} << 20;
    char* out = buffer.data() + begin.value();
    pool::for_each_range(data.count, kWordsPerTask,
                         [&](std::size_t first, std::size_t last) { data.store_part_words(out, first, last, ws); });
    return {};
}

Result<void> Editor::save(Durability durability) const {
    const std::vector<FileWrite> files = writes(paths_, buffers_);
    return write_files_atomic(files, durability);
}

Result<void> Editor::write(const std::string& base, Durability durability) const {
    std::vector<std::string> names;
    names.reserve(buffers_.size());
    for (std::size_t k = 0; k < buffers_.size(); ++k) names.push_back(family_file_name(base, k));
    if (auto fresh = refuse_stale_members(base, buffers_.size()); !fresh) return fresh;
    return write_files_atomic(writes(names, buffers_), durability);
}

}  // namespace morvik::d3plot
