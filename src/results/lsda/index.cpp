#include "results/lsda/index.hpp"

#include <algorithm>
#include <limits>

#include "platform/hashing.hpp"
#include "platform/utf8.hpp"
#include "results/lsda/errors.hpp"

namespace morvik::lsda {

namespace {

// Node numbers are 32-bit; a file would need tens of gigabytes of records
// to exhaust them, so reaching the limit means the file is not a binout.
std::uint32_t next_number(std::size_t size) {
    if (size >= std::numeric_limits<std::uint32_t>::max())
        throw Failure(conversion_error("too many entries in the symbol tables"));
    return static_cast<std::uint32_t>(size);
}

constexpr std::size_t kInitialSlots = std::size_t{1} << 12;
// Children of a directory searched by a scan before it is indexed.
constexpr std::uint32_t kScanLimit = 16;

}  // namespace

const NodeRef* LsdaIndex::find(std::uint32_t dir, std::string_view name) const {
    const std::span<const Child> list = children(dir);
    auto it = std::lower_bound(list.begin(), list.end(), name,
                               [](const Child& c, std::string_view n) { return c.name < n; });
    if (it != list.end() && it->name == name) return &it->node;
    // A name that is not UTF-8 is listed with U+FFFD in place of its bad
    // bytes, and users ask for it by that text: the first child (in listing
    // order) that lists as `name` is the one they see.
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    if (name.find(kReplacement) == std::string_view::npos) return nullptr;
    for (const Child& c : list)
        if (!is_valid_utf8(c.name) && utf8_lossy(c.name) == name) return &c.node;
    return nullptr;
}

Error LsdaIndex::missing(std::string_view segment) { return missing_error(segment); }

IndexBuilder::IndexBuilder() : table_(kInitialSlots), seed_(process_hash_seed()), dirs_(1) {}

std::uint32_t IndexBuilder::hash_of(std::uint32_t dir, std::string_view name) const {
    // Seeded, so that crafted names cannot force every key into one run.
    return static_cast<std::uint32_t>(mix64(hash_bytes(name.data(), name.size(), seed_) ^ dir) >> 32);
}

std::uint32_t IndexBuilder::find(std::uint32_t dir, std::string_view name) {
    Dir& d = dirs_[dir];
    if (!d.indexed) {
        if (d.run_end - d.run_begin <= kScanLimit) {
            for (std::uint32_t i = d.run_begin; i < d.run_end; ++i)
                if (entries_[i].name == name) return i;
            return kNone;
        }
        index_dir(dir);
    }
    const std::uint32_t hash = hash_of(dir, name);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t s = table_[i];
        if (s == 0) return kNone;
        if (static_cast<std::uint32_t>(s >> 32) != hash) continue;
        const auto entry = static_cast<std::uint32_t>(s) - 1;
        if (entries_[entry].dir == dir && entries_[entry].name == name) return entry;
    }
}

void IndexBuilder::add(std::uint32_t dir, std::string_view name, NodeRef node) {
    const std::uint32_t entry = next_number(entries_.size() + 1) - 1;
    Dir& d = dirs_[dir];
    if (!d.indexed) {
        if (d.run_begin == d.run_end) d.run_begin = d.run_end = entry;  // an empty run starts here
        if (d.run_end == entry) {
            entries_.push_back(Entry{name, dir, node});
            ++d.run_end;
            return;
        }
        index_dir(dir);
    }
    entries_.push_back(Entry{name, dir, node});
    hash_insert(hash_of(dir, name), entry);
}

void IndexBuilder::index_dir(std::uint32_t dir) {
    Dir& d = dirs_[dir];
    for (std::uint32_t i = d.run_begin; i < d.run_end; ++i) hash_insert(hash_of(dir, entries_[i].name), i);
    d.indexed = true;
}

void IndexBuilder::hash_insert(std::uint32_t hash, std::uint32_t entry) {
    // At most half full keeps probe runs short.
    if ((hashed_ + 1) * 2 > table_.size()) grow();
    const std::size_t mask = table_.size() - 1;
    std::size_t i = hash & mask;
    while (table_[i] != 0) i = (i + 1) & mask;
    table_[i] = (std::uint64_t{hash} << 32) | (std::uint64_t{entry} + 1);
    ++hashed_;
}

void IndexBuilder::grow() {
    // Four times larger: fewer rehashes of a table that keeps growing.
    std::vector<std::uint64_t> old(table_.size() * 4);
    old.swap(table_);
    const std::size_t mask = table_.size() - 1;
    for (const std::uint64_t s : old) {
        if (s == 0) continue;
        std::size_t i = static_cast<std::size_t>(s >> 32) & mask;
        while (table_[i] != 0) i = (i + 1) & mask;
        table_[i] = s;
    }
}

void IndexBuilder::change_directory(std::string_view path) {
    if (path.empty()) return;
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.front() == '/') {
        current_ = LsdaIndex::kRoot;
        path.remove_prefix(1);
    }
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view piece = path.substr(i, slash - i);
        i = slash + 1;
        if (piece.empty()) continue;
        if (piece == "..") {
            current_ = dirs_[current_].parent;  // the root is its own parent
            continue;
        }
        const std::uint32_t entry = find(current_, piece);
        if (entry == kNone) {
            const std::uint32_t created = next_number(dirs_.size());
            dirs_.push_back(Dir{current_});
            add(current_, piece, NodeRef{true, created});
            current_ = created;
            continue;
        }
        const NodeRef node = entries_[entry].node;
        // A dataset of that name: the rest of the path is not entered.
        if (!node.is_dir) return;
        current_ = node.index;
    }
}

void IndexBuilder::add_dataset(std::string_view name, const DatasetEntry& entry) {
    const std::uint32_t found = find(current_, name);
    if (found != kNone) {
        NodeRef& node = entries_[found].node;
        if (!node.is_dir) {
            datasets_[node.index] = entry;  // a later definition wins
        } else {
            // Replaces a directory (its subtree is no longer reachable).
            node = NodeRef{false, next_number(datasets_.size())};
            datasets_.push_back(entry);
        }
        return;
    }
    const NodeRef node{false, next_number(datasets_.size())};
    datasets_.push_back(entry);
    add(current_, name, node);
}

LsdaIndex IndexBuilder::freeze() && {
    // Children grouped by directory (a counting sort over the entries, in
    // record order), then each group sorted by name unless it already is
    // (the writers of binouts mostly emit names in order).
    LsdaIndex index;
    const std::size_t dirs = dirs_.size();
    table_ = {};
    index.first_child_.assign(dirs + 1, 0);
    for (const Entry& e : entries_) ++index.first_child_[e.dir + 1];
    for (std::size_t d = 0; d < dirs; ++d) index.first_child_[d + 1] += index.first_child_[d];
    index.children_.resize(entries_.size());
    std::vector<std::uint64_t> fill(index.first_child_.begin(), index.first_child_.end() - 1);
    for (const Entry& e : entries_) index.children_[fill[e.dir]++] = LsdaIndex::Child{e.name, e.node};
    entries_ = {};
    auto by_name = [](const LsdaIndex::Child& a, const LsdaIndex::Child& b) { return a.name < b.name; };
    for (std::size_t d = 0; d < dirs; ++d) {
        auto first = index.children_.begin() + static_cast<std::ptrdiff_t>(index.first_child_[d]);
        auto last = index.children_.begin() + static_cast<std::ptrdiff_t>(index.first_child_[d + 1]);
        if (!std::is_sorted(first, last, by_name)) std::sort(first, last, by_name);
    }
    index.datasets_ = std::move(datasets_);
    return index;
}

}  // namespace morvik::lsda
