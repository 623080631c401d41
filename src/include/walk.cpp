// The breadth-first walk over a deck's files.
//
// Each level's files are read, scanned and resolved on the pool; nodes are
// then created on the calling thread in level order, so the list never
// depends on which task finished first.
#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "file/text_probe.hpp"
#include "include/include.hpp"
#include "platform/bytes.hpp"
#include "platform/hashing.hpp"
#include "platform/paths.hpp"
#include "platform/pool.hpp"

namespace morvik {

std::string path_component_form(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    if (!path.empty() && path.front() == '/') out.push_back('/');
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".") {
            if (!out.empty() && out.back() != '/') out.push_back('/');
            out.append(part);
        }
        i = j + 1;
    }
    return out;
}

namespace {

// The visited-set key: the file (its form's number) and the offsets it was
// reached with. Fixed-size, so a placement costs no allocation for it.
struct VisitKey {
    std::uint64_t form = 0;
    TransformOffsets offsets;
    bool operator==(const VisitKey&) const = default;
};
static_assert(sizeof(VisitKey) == 9 * 8, "no padding: hashed as bytes");

struct VisitHash {
    std::size_t operator()(const VisitKey& k) const noexcept {
        return static_cast<std::size_t>(hash_bytes(&k, sizeof k, process_hash_seed()));
    }
};

// One include of a file, already resolved and checked on the pool.
struct Candidate {
    IncludeKind kind;
    TransformOffsets offsets;
    std::string path;
    std::string form;
};

struct FileResult {
    std::optional<Error> error;
    ScannedFile file;
    SearchDirs own_dirs;
    std::vector<Candidate> candidates;
};

FileResult process_file(const WalkNode& node, const WalkOptions& options) {
    FileResult r;
    Result<ScannedFile> scanned = options.scanner(node.path);
    if (!scanned) {
        r.error = std::move(scanned).error();
        return r;
    }
    r.file = std::move(scanned).value();
    std::string dir = paths::parent_dir(node.path);
    r.own_dirs = extend_search_dirs(node.search_dirs, r.file.refs, dir);
    for (IncludeRef& ref : r.file.refs) {
        if (!names_a_file(ref.kind)) continue;
        ref.resolved = resolve_include(ref, dir, r.own_dirs);
        if (!path_exists(ref.resolved)) continue;
        // Binary files are never split into blocks: whatever '*' lines
        // their bytes happen to hold are no keywords. One that cannot be
        // read here is left to the reading, which reports it as before.
        if (Result<bool> text = file_is_keyword_text(ref.resolved); text && !text.value()) {
            ref.not_keyword_file = true;
            continue;
        }
        Result<std::string> canonical = paths::canonicalize(ref.resolved);
        std::string path = canonical ? std::move(canonical).value() : ref.resolved;
        std::string form = path_component_form(path);
        r.candidates.push_back(Candidate{ref.kind, ref.offsets, std::move(path), std::move(form)});
    }
    return r;
}

// "Is this file among the ancestors of that node?" Each node keeps its depth
// and a jump pointer (skew-binary jumps, as in Myers' list representation),
// and the nodes of each file are listed in the order made, which is by depth
// (the walk is breadth-first). A file is looked for among its own nodes no
// deeper than the node, each checked in O(log depth); when there are more
// of those than the node has ancestors, the node's ancestors are walked
// instead. Walking up the whole chain for every include made a chain of n
// files cost n^2 steps; checking every node of the file made a tree that
// places one file many times (transforms) cost as much.
class AncestorIndex {
public:
    // The number of a file's form, the same for every node of the file.
    std::size_t form_id(const std::string& form) {
        auto [it, fresh] = form_ids_.try_emplace(form, form_nodes_.size());
        if (fresh) form_nodes_.emplace_back();
        return it->second;
    }

    void add(std::size_t node, std::optional<std::size_t> parent, std::size_t id) {
        form_nodes_[id].push_back(node);
        form_.push_back(id);
        if (!parent) {
            depth_.push_back(0);
            jump_.push_back(node);
            parent_.push_back(node);
        } else {
            const std::size_t p = *parent;
            const std::size_t j = jump_[p];
            const bool merge = depth_[p] - depth_[j] == depth_[j] - depth_[jump_[j]];
            depth_.push_back(depth_[p] + 1);
            jump_.push_back(merge ? jump_[j] : p);
            parent_.push_back(p);
        }
    }

    // Whether a node of the file numbered `id` is `node` itself or one of
    // its ancestors.
    bool on_path(std::size_t node, std::size_t id) const {
        const std::vector<std::size_t>& nodes = form_nodes_[id];
        const std::size_t depth = depth_[node];
        const auto shallow_end = std::upper_bound(nodes.begin(), nodes.end(), depth,
                                                  [&](std::size_t d, std::size_t n) { return d < depth_[n]; });
        const auto count = static_cast<std::size_t>(shallow_end - nodes.begin());
        if (count > depth) {
            for (std::size_t n = node;; n = parent_[n]) {
                if (form_[n] == id) return true;
                if (depth_[n] == 0) return false;
            }
        }
        for (auto c = nodes.begin(); c != shallow_end; ++c)
            if (up_to(node, depth_[*c]) == *c) return true;
        return false;
    }

private:
    std::size_t up_to(std::size_t node, std::size_t depth) const {
        while (depth_[node] > depth) node = depth_[jump_[node]] >= depth ? jump_[node] : parent_[node];
        return node;
    }

    std::vector<std::size_t> depth_, jump_, parent_, form_;
    HashMap<std::string, std::size_t> form_ids_;
    std::vector<std::vector<std::size_t>> form_nodes_;
};

// Removes nodes whose file could not be read. They never have children, so
// only indices shift.
void drop_nodes(std::vector<WalkNode>& nodes, const std::vector<bool>& failed) {
    std::vector<std::size_t> new_index(nodes.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        new_index[i] = kept;
        if (!failed[i]) ++kept;
    }
    std::vector<WalkNode> out;
    out.reserve(kept);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (failed[i]) continue;
        WalkNode n = std::move(nodes[i]);
        if (n.parent) n.parent = new_index[*n.parent];
        std::vector<std::size_t> children;
        for (std::size_t c : n.children) {
            if (!failed[c]) children.push_back(new_index[c]);
        }
        n.children = std::move(children);
        out.push_back(std::move(n));
    }
    nodes = std::move(out);
}

}  // namespace

Result<std::vector<WalkNode>> include_walk(const std::string& root_path, const WalkOptions& options) {
    Result<std::string> root = paths::canonicalize(root_path);
    if (!root) {
        // The system's error, so that a missing root is the FileNotFoundError
        // a missing keyword file is.
        Error e = std::move(root).error();
        e.message = "Cannot resolve root path " + root_path + ": " + e.message;
        return std::move(e).on_path(root_path);
    }
    if (Result<bool> text = file_is_keyword_text(root.value()); text && !text.value()) return not_a_keyword_file(root_path);

    std::vector<WalkNode> nodes(1);
    nodes[0].path = std::move(root).value();
    std::vector<bool> failed{false};
    bool any_failed = false;

    AncestorIndex ancestors;
    const std::size_t root_form = ancestors.form_id(path_component_form(nodes[0].path));
    ancestors.add(0, std::nullopt, root_form);
    std::unordered_set<VisitKey, VisitHash> visited;
    visited.insert(VisitKey{root_form, TransformOffsets{}});

    // What reading a file gave, by file and search folders: a file placed
    // many times (with other offsets) is read and resolved once.
    HashMap<std::string, std::shared_ptr<const FileResult>> processed;
    auto key_of = [&](const WalkNode& n) {
        std::string key = n.path;
        key.push_back('\0');
        const auto id = reinterpret_cast<std::uintptr_t>(n.search_dirs.identity());
        key.append(reinterpret_cast<const char*>(&id), sizeof id);
        return key;
    };

    std::vector<std::size_t> level{0};
    while (!level.empty()) {
        std::vector<std::string> keys(level.size());
        std::vector<std::size_t> todo;  // positions in `level` of the files to read
        {
            HashSet<std::string> queued;
            for (std::size_t i = 0; i < level.size(); ++i) {
                keys[i] = key_of(nodes[level[i]]);
                if (!processed.contains(keys[i]) && queued.insert(keys[i]).second) todo.push_back(i);
            }
        }
        std::vector<FileResult> results = pool::map_indices<FileResult>(
            todo.size(), [&](std::size_t j) { return process_file(nodes[level[todo[j]]], options); });
        for (std::size_t j = 0; j < todo.size(); ++j)
            processed.emplace(keys[todo[j]], std::make_shared<const FileResult>(std::move(results[j])));

        // First what this level places, then the nodes: a tree that places
        // too many files fails before their nodes are made.
        struct Placement {
            std::size_t at;
            const Candidate* candidate;
            const SearchDirs* dirs;  // the including file's own list
            std::size_t form;
            TransformOffsets offsets;
        };
        std::vector<Placement> placements;
        for (std::size_t i = 0; i < level.size(); ++i) {
            const std::size_t at = level[i];
            const FileResult& r = *processed.at(keys[i]);
            if (r.error) {
                if (!options.drop_unreadable) return *r.error;
                failed[at] = true;
                any_failed = true;
                continue;
            }
            for (const Candidate& c : r.candidates) {
                // A file already reached with these offsets is skipped, and so
                // is a file on the path from the root to the including file
                // (a cycle); either test alone decides, so the cheap one first.
                const TransformOffsets offsets = compose(nodes[at].offsets, c.offsets);
                const std::size_t form = ancestors.form_id(c.form);
                const VisitKey key{form, offsets};
                if (visited.contains(key) || ancestors.on_path(at, form)) continue;
                if (nodes.size() + placements.size() >= options.max_placements) {
                    return Error{ErrorKind::Runtime,
                                 "the include tree places more than " + std::to_string(options.max_placements) +
                                     " files (a file counts once for every distinct set of *INCLUDE_TRANSFORM "
                                     "offsets it is included with)"};
                }
                visited.insert(key);
                placements.push_back(Placement{at, &c, &r.own_dirs, form, offsets});
            }
        }
        std::vector<std::size_t> next;
        next.reserve(placements.size());
        nodes.reserve(nodes.size() + placements.size());
        for (std::size_t i = 0; i < level.size(); ++i) {
            const std::size_t at = level[i];
            if (failed[at]) continue;
            const FileResult& r = *processed.at(keys[i]);
            nodes[at].byte_count = r.file.byte_count;
            nodes[at].text = r.file.text;
            nodes[at].includes = r.file.refs;
        }
        for (const Placement& p : placements) {
            WalkNode child;
            child.parent = p.at;
            child.path = p.candidate->path;
            child.kind = p.candidate->kind;
            child.offsets = p.offsets;
            child.search_dirs = *p.dirs;
            const std::size_t index = nodes.size();
            nodes.push_back(std::move(child));
            ancestors.add(index, p.at, p.form);
            failed.push_back(false);
            nodes[p.at].children.push_back(index);
            next.push_back(index);
        }
        level = std::move(next);
    }
    if (any_failed) drop_nodes(nodes, failed);
    return nodes;
}

Result<std::vector<WalkNode>> include_tree_walk(const std::string& root_path) {
    WalkOptions options;
    options.scanner = [](const std::string& path) -> Result<ScannedFile> {
        // The map lives only for the scan; the tree keeps sizes, not bytes.
        // Only regular files: a FIFO or a device named by an include could
        // keep the walk waiting forever.
        Result<SourceBytes> source = SourceBytes::open_file(path, FileKinds::RegularOnly);
        // An input problem, not a broken invariant: an OSError that ordinary
        // `except Exception` handlers see.
        if (!source) {
            Error e = std::move(source).error();
            e.message = "Cannot open file " + path + ": " + e.message;
            return std::move(e).in_file(path);
        }
        ScannedFile f;
        f.byte_count = source->size();
        f.refs = scan_includes_bytes(source->view());
        if (auto intact = source->intact(); !intact) return std::move(intact).error();
        return f;
    };
    return include_walk(root_path, options);
}

Result<std::vector<WalkNode>> include_deck_walk(const std::string& root_path, const KeywordTextOpener& opener) {
    WalkOptions options;
    options.drop_unreadable = true;
    options.scanner = [&opener](const std::string& path) -> Result<ScannedFile> {
        std::shared_ptr<KeywordText> text;
        if (opener) {
            Result<std::shared_ptr<KeywordText>> opened = opener(path);
            if (!opened) return std::move(opened).error();
            text = std::move(opened).value();
        } else {
            Result<KeywordText> opened = open_keyword_text(path, FileKinds::RegularOnly);
            if (!opened) return std::move(opened).error();
            text = std::make_shared<KeywordText>(std::move(opened).value());
        }
        ScannedFile f;
        f.byte_count = text->source.size();
        f.refs = scan_includes_blocks(*text);
        // Unlike a file that cannot be opened, a file that shrinks while it
        // is read does not just vanish from the deck: the walk ends.
        if (auto intact = text->source.intact(); !intact) throw Failure(std::move(intact).error());
        f.text = std::move(text);
        return f;
    };
    return include_walk(root_path, options);
}

}  // namespace morvik
