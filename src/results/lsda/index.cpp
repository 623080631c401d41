#include "results/lsda/index.hpp"

#include <algorithm>
#include <limits>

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

}  // namespace

const NodeRef* LsdaIndex::find(std::uint32_t dir, std::string_view name) const {
    const std::vector<Child>& children = dirs_[dir];
    auto it = std::lower_bound(children.begin(), children.end(), name,
                               [](const Child& c, std::string_view n) { return std::string_view(c.name) < n; });
    if (it == children.end() || it->name != name) return nullptr;
    return &it->node;
}

Error LsdaIndex::missing(std::string_view segment) { return missing_error(segment); }

IndexBuilder::IndexBuilder() : dirs_(1) {}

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
        auto& children = dirs_[current_].children;
        auto it = children.find(piece);
        if (it == children.end()) {
            const std::uint32_t created = next_number(dirs_.size());
            children.emplace(std::string(piece), NodeRef{true, created});
            dirs_.push_back(Dir{current_, {}});
            current_ = created;
        } else if (it->second.is_dir) {
            current_ = it->second.index;
        } else {
            // A dataset of that name: the rest of the path is not entered.
            return;
        }
    }
}

void IndexBuilder::add_dataset(std::string_view name, const DatasetEntry& entry) {
    auto& children = dirs_[current_].children;
    auto it = children.find(name);
    if (it != children.end() && !it->second.is_dir) {
        datasets_[it->second.index] = entry;  // a later definition wins
        return;
    }
    const NodeRef node{false, next_number(datasets_.size())};
    datasets_.push_back(entry);
    if (it != children.end()) it->second = node;  // replaces a directory
    else children.emplace(std::string(name), node);
}

LsdaIndex IndexBuilder::freeze() && {
    LsdaIndex index;
    index.dirs_.clear();
    index.dirs_.reserve(dirs_.size());
    for (Dir& dir : dirs_) {
        std::vector<LsdaIndex::Child> children;
        children.reserve(dir.children.size());
        for (auto& [name, node] : dir.children) children.push_back({name, node});
        std::sort(children.begin(), children.end(),
                  [](const LsdaIndex::Child& a, const LsdaIndex::Child& b) { return a.name < b.name; });
        index.dirs_.push_back(std::move(children));
        dir.children = {};  // free as we go: the two forms need not coexist
    }
    index.datasets_ = std::move(datasets_);
    return index;
}

}  // namespace morvik::lsda
