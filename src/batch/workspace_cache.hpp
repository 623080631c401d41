// The cache a workspace shares between the decks it opens.
//
// Variant studies are many small root files around the same large mesh and
// material files. The cache reads and splits each file once (its bytes held
// once, mapped or read, whatever number of decks include it), extracts its
// definitions once and summarises its element references once; every deck
// still gets a KeywordText of its own (a copy of the block table, no edits),
// so an edit made through one deck is never seen by another.
//
// A file is taken from the cache only while it is the file that was read:
// each load compares the file's stamp on disk (device, inode, size,
// modification time) with the one taken before it was read, and a file that
// changed is read again and replaces the entry. Decks opened before keep the
// bytes they were given. What was extracted from an entry (definitions,
// summaries) belongs to that entry, so a deck is never given what another
// version of the file holds: asked about bytes that are not the current
// entry's, the cache answers null and the deck works it out itself.
//
// Threads: any number of decks may be opened and validated at once. The file
// map has one mutex, held only for a look-up or an insertion, never while a
// file is read; two tasks racing for one path may both read it, and the
// second insertion counts as a reuse. Each entry's extracted values are
// build-once cells: the first task fills one while the others wait.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "file/keyword_text.hpp"
#include "model/build_once.hpp"
#include "model/deck.hpp"
#include "platform/error.hpp"
#include "platform/hashing.hpp"
#include "platform/paths.hpp"
#include "validate/element_refs.hpp"
#include "validate/finding.hpp"
#include "validate/rule.hpp"

namespace morvik {

struct WorkspaceStats {
    std::uint64_t files_parsed = 0;       // files read from disk into the cache
    std::uint64_t files_reused = 0;       // loads served from the cache
    std::uint64_t def_indices_built = 0;  // file versions whose definitions were extracted
    std::uint64_t ref_indices_built = 0;  // file versions whose element references were summarised
};

class WorkspaceCache final : public DeckShared,
                             public ElementRefSource,
                             public std::enable_shared_from_this<WorkspaceCache> {
public:
    WorkspaceCache() = default;
    WorkspaceCache(const WorkspaceCache&) = delete;
    WorkspaceCache& operator=(const WorkspaceCache&) = delete;

    // The deck from `root`, its files loaded through the cache; fails as
    // open_deck does.
    Result<std::shared_ptr<DeckModel>> open(const std::string& root);

    // One file as the deck walk asks for it: a text of its own over the
    // cached bytes, or the error of reading it (nothing is cached then, so a
    // later deck tries again).
    Result<std::shared_ptr<KeywordText>> load(const std::string& path);

    // DeckShared
    std::shared_ptr<const LocalDefinitions> local_definitions(const KeywordText& file, DefinitionScope scope) override;
    std::shared_ptr<const LocalDefinitions> resolved_definitions(const KeywordText& file, DefinitionScope scope,
                                                                 const std::string& key,
                                                                 const std::function<LocalDefinitions()>& build) override;
    // ElementRefSource
    std::shared_ptr<const ElementRefSummary> element_refs(const KeywordText& file) override;

    // Fills, on the pool, what validating `decks` with `rules` will ask of
    // the files they share, so that the decks validated side by side find
    // their shared files' cells filled instead of waiting on one another.
    void warm(std::span<const DeckModel* const> decks, std::span<const Rule> rules);

    // The counters, each read atomically.
    WorkspaceStats stats() const;

private:
    struct Entry;
    std::shared_ptr<Entry> entry_of(const KeywordText& file);
    void count_definitions(Entry& entry);

    mutable std::mutex files_mutex_;
    HashMap<std::string, std::shared_ptr<Entry>> files_;  // by path_component_form

    std::atomic<std::uint64_t> files_parsed_{0};
    std::atomic<std::uint64_t> files_reused_{0};
    std::atomic<std::uint64_t> def_indices_built_{0};
    std::atomic<std::uint64_t> ref_indices_built_{0};
};

// Validates every deck with `rules` (after warming the cache for those of
// this workspace), one task per deck on the pool. Per deck, in order, the
// findings deck.validate(rules) gives; the reading error of the first deck
// (in order) one of whose files shrank on disk while mapped.
Result<std::vector<std::vector<Finding>>> validate_decks(WorkspaceCache& cache,
                                                         std::span<const DeckModel* const> decks,
                                                         std::span<const Rule> rules);

}  // namespace morvik
