// The resolved bodies (model/resolved.hpp) of a deck's large blocks, kept
// once made: Keyword.field on a block of hundreds of thousands of lines would
// otherwise resolve the whole block again on every call, and a block without
// a reference be searched for a '&' again. Small blocks are resolved anew each
// time: that costs less than keeping them.
//
// Nothing kept goes stale: a body is made from the file as read from disk
// (reads never see pending edits) and the deck's parameters, both fixed for
// the deck's life. Any number of threads may ask; two that make the same
// body at once keep the first.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "schema/structure_read.hpp"

namespace morvik {

struct ResolvedBody;

class ResolvedCache {
public:
    // Bodies of at least this many bytes are kept.
    static constexpr std::size_t kKeepFrom = std::size_t{64} << 10;

    // What was kept for block `block` of file `file` read by `s` as
    // `written`: the body (null when it reads as written); none when nothing
    // was kept for that reading.
    std::optional<std::shared_ptr<const ResolvedBody>> find(std::size_t file, std::size_t block, const CardStructure& s,
                                                            const StructuredBlock& written) const;

    // Keeps `body` for that reading unless one is kept already; the one kept.
    std::shared_ptr<const ResolvedBody> keep(std::size_t file, std::size_t block, const CardStructure& s,
                                             const StructuredBlock& written,
                                             std::shared_ptr<const ResolvedBody> body) const;

private:
    // A block is read by one structure and form wherever it is read from;
    // the reading is kept with the body all the same, and a different one
    // is resolved without the cache.
    struct Kept {
        const CardStructure* structure = nullptr;
        CardFormat format = CardFormat::Standard;
        BlockForm form;
        std::shared_ptr<const ResolvedBody> body;

        bool reads_as(const CardStructure& s, const StructuredBlock& b) const;
    };

    mutable std::mutex mutex_;
    mutable std::map<std::pair<std::size_t, std::size_t>, Kept> kept_;
};

}  // namespace morvik
