#include "batch/workspace_cache.hpp"

#include <cstdint>

#include "include/include.hpp"
#include "platform/pool.hpp"
#include "validate/runner.hpp"

namespace morvik {

namespace {

constexpr std::size_t kScopes = 5;  // DefinitionScope's values

// A resolved outcome shared by the decks whose parameters read alike.
struct ResolvedCell {
    BuildOnce<std::shared_ptr<const LocalDefinitions>> value;
};

}  // namespace

// One file as read: its bytes and blocks, the stamp it was read under, and
// what was extracted from it.
struct WorkspaceCache::Entry {
    std::optional<paths::FileStamp> stamp;  // taken before the read
    SourceBytes source;
    std::vector<BlockSpan> blocks;
    std::shared_ptr<LineIndex> line_index;

    std::array<BuildOnce<std::shared_ptr<const LocalDefinitions>>, kScopes> definitions;
    std::mutex resolved_mutex;
    HashMap<std::string, std::shared_ptr<ResolvedCell>> resolved;  // scope, then parameter view
    BuildOnce<std::shared_ptr<const ElementRefSummary>> element_refs;
    std::atomic<bool> definitions_counted{false};

    bool holds(const KeywordText& text) const {
        return text.source.data() == source.data() && text.source.size() == source.size();
    }

    std::shared_ptr<KeywordText> text(const std::string& path) const {
        auto t = std::make_shared<KeywordText>();
        t->source = source;
        t->path = path;
        t->blocks = blocks;
        // Line numbers are of the bytes as read, which every deck shares.
        t->line_index = line_index;
        return t;
    }
};

Result<std::shared_ptr<DeckModel>> WorkspaceCache::open(const std::string& root) {
    return open_deck(
        root, [this](const std::string& path) { return load(path); }, shared_from_this());
}

Result<std::shared_ptr<KeywordText>> WorkspaceCache::load(const std::string& path) {
    const std::string key = path_component_form(path);
    // The stamp comes before the read: a file that changes while it is read
    // then carries a stamp older than its bytes and is read again next time,
    // never kept under the newer stamp with older bytes.
    const std::optional<paths::FileStamp> stamp = paths::file_stamp(path);
    {
        std::lock_guard<std::mutex> lock(files_mutex_);
        auto it = files_.find(key);
        if (it != files_.end() && stamp && it->second->stamp == stamp) {
            files_reused_.fetch_add(1, std::memory_order_relaxed);
            return it->second->text(path);
        }
    }
    Result<KeywordText> opened = open_keyword_text(path, FileKinds::RegularOnly);
    if (!opened) return std::move(opened).error();
    auto fresh = std::make_shared<Entry>();
    fresh->stamp = stamp;
    fresh->source = opened->source;
    fresh->blocks = std::move(opened->blocks);
    fresh->line_index = opened->line_index;

    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(files_mutex_);
        std::shared_ptr<Entry>& slot = files_[key];
        if (slot && stamp && slot->stamp == stamp) {
            // Another task read the same version meanwhile.
            files_reused_.fetch_add(1, std::memory_order_relaxed);
            entry = slot;
        } else {
            slot = fresh;
            entry = std::move(fresh);
            files_parsed_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return entry->text(path);
}

std::shared_ptr<WorkspaceCache::Entry> WorkspaceCache::entry_of(const KeywordText& file) {
    std::lock_guard<std::mutex> lock(files_mutex_);
    auto it = files_.find(path_component_form(file.path));
    if (it == files_.end() || !it->second->holds(file)) return nullptr;
    return it->second;
}

void WorkspaceCache::count_definitions(Entry& entry) {
    // A file counts once however many scopes and parameter views of it
    // were extracted.
    if (!entry.definitions_counted.exchange(true)) def_indices_built_.fetch_add(1, std::memory_order_relaxed);
}

std::shared_ptr<const LocalDefinitions> WorkspaceCache::local_definitions(const KeywordText& file,
                                                                          DefinitionScope scope) {
    std::shared_ptr<Entry> entry = entry_of(file);
    if (!entry) return nullptr;
    return entry->definitions[static_cast<std::size_t>(scope)].get([&] {
        count_definitions(*entry);
        return std::make_shared<const LocalDefinitions>(morvik::local_definitions(file, scope));
    });
}

std::shared_ptr<const LocalDefinitions> WorkspaceCache::resolved_definitions(
    const KeywordText& file, DefinitionScope scope, const std::string& key,
    const std::function<LocalDefinitions()>& build) {
    std::shared_ptr<Entry> entry = entry_of(file);
    if (!entry) return nullptr;
    std::shared_ptr<ResolvedCell> cell;
    {
        std::string cell_key(1, static_cast<char>(scope));
        cell_key += key;
        std::lock_guard<std::mutex> lock(entry->resolved_mutex);
        std::shared_ptr<ResolvedCell>& slot = entry->resolved[cell_key];
        if (!slot) slot = std::make_shared<ResolvedCell>();
        cell = slot;
    }
    return cell->value.get([&] {
        count_definitions(*entry);
        return std::make_shared<const LocalDefinitions>(build());
    });
}

std::shared_ptr<const ElementRefSummary> WorkspaceCache::element_refs(const KeywordText& file) {
    std::shared_ptr<Entry> entry = entry_of(file);
    if (!entry) return nullptr;
    return entry->element_refs.get([&] {
        ref_indices_built_.fetch_add(1, std::memory_order_relaxed);
        return std::make_shared<const ElementRefSummary>(summarise_element_refs(file));
    });
}

void WorkspaceCache::warm(std::span<const DeckModel* const> decks, std::span<const Rule> rules) {
    // What the checks will ask of every file: the library definitions
    // always (id look-ups), the node ids for the reference checks, element
    // ids for the mesh duplicates, element summaries for connectivity.
    bool nodes = false, elements = false, summaries = false;
    for (const Rule& r : rules) {
        const RuleCheck& c = r.check();
        if (c.kind == CheckKind::ReferencesResolve) {
            nodes = true;
            summaries = summaries || c.connectivity;
        }
        if (c.kind == CheckKind::DuplicateMeshIds) nodes = elements = true;
    }
    // Each file version once, in first-seen order.
    std::vector<const KeywordText*> files;
    HashSet<std::uintptr_t> seen;  // by the bytes' address: one entry per version of a file
    for (const DeckModel* deck : decks) {
        if (deck->shared.get() != this) continue;
        for (const auto& f : deck->files)
            if (seen.insert(reinterpret_cast<std::uintptr_t>(f->source.data())).second && entry_of(*f)) files.push_back(f.get());
    }
    std::vector<DefinitionScope> scopes{DefinitionScope::Library};
    if (nodes) scopes.push_back(DefinitionScope::Nodes);
    if (elements) scopes.push_back(DefinitionScope::Elements);
    const std::size_t per_file = scopes.size() + (summaries ? 1 : 0);
    pool::for_each_index(files.size() * per_file, [&](std::size_t i) {
        const KeywordText& f = *files[i / per_file];
        const std::size_t what = i % per_file;
        if (what < scopes.size()) {
            local_definitions(f, scopes[what]);
        } else {
            element_refs(f);
        }
    });
}

WorkspaceStats WorkspaceCache::stats() const {
    WorkspaceStats s;
    s.files_parsed = files_parsed_.load(std::memory_order_relaxed);
    s.files_reused = files_reused_.load(std::memory_order_relaxed);
    s.def_indices_built = def_indices_built_.load(std::memory_order_relaxed);
    s.ref_indices_built = ref_indices_built_.load(std::memory_order_relaxed);
    return s;
}

Result<std::vector<std::vector<Finding>>> validate_decks(WorkspaceCache& cache,
                                                         std::span<const DeckModel* const> decks,
                                                         std::span<const Rule> rules) {
    for (const DeckModel* deck : decks)
        if (Result<void> r = deck->intact(); !r) return std::move(r).error();
    cache.warm(decks, rules);
    std::vector<std::vector<Finding>> out =
        pool::map_indices<std::vector<Finding>>(decks.size(), [&](std::size_t i) { return run_rules(*decks[i], rules); });
    // Findings read from a file that shrank meanwhile would come from zeros:
    // no reports rather than wrong ones, as for one deck.
    for (const DeckModel* deck : decks)
        if (Result<void> r = deck->intact(); !r) return std::move(r).error();
    return out;
}

}  // namespace morvik
