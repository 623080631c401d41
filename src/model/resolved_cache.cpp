#include "model/resolved_cache.hpp"

namespace morvik {

bool ResolvedCache::Kept::reads_as(const CardStructure& s, const StructuredBlock& b) const {
    return structure == &s && format == b.format && form.options == b.form.options && form.words == b.form.words &&
           form.title_line == b.form.title_line;
}

std::optional<std::shared_ptr<const ResolvedBody>> ResolvedCache::find(std::size_t file, std::size_t block,
                                                                       const CardStructure& s,
                                                                       const StructuredBlock& written) const {
    std::lock_guard lock(mutex_);
    auto it = kept_.find({file, block});
    if (it == kept_.end() || !it->second.reads_as(s, written)) return std::nullopt;
    return it->second.body;
}

std::shared_ptr<const ResolvedBody> ResolvedCache::keep(std::size_t file, std::size_t block, const CardStructure& s,
                                                        const StructuredBlock& written,
                                                        std::shared_ptr<const ResolvedBody> body) const {
    std::lock_guard lock(mutex_);
    auto [it, added] = kept_.try_emplace({file, block});
    if (added) {
        it->second = Kept{&s, written.format, written.form, std::move(body)};
        return it->second.body;
    }
    // Made by another thread meanwhile, or for another reading (kept as it was).
    return it->second.reads_as(s, written) ? it->second.body : body;
}

}  // namespace morvik
