// The breadth-first walk over a deck's files.
//
// Each level's files are read, scanned and resolved on the pool; nodes are
// then created on the calling thread in level order, so the list never
// depends on which task finished first.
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

// The visited-set key: the file and the offsets it was reached with.
std::string visit_key(const std::string& form, const TransformOffsets& off) {
    std::string key = form;
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(&off), sizeof off);
    return key;
}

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
        Result<std::string> canonical = paths::canonicalize(ref.resolved);
        std::string path = canonical ? std::move(canonical).value() : ref.resolved;
        std::string form = path_component_form(path);
        r.candidates.push_back(Candidate{ref.kind, ref.offsets, std::move(path), std::move(form)});
    }
    return r;
}

// "Is this file among the ancestors of that node?", in O(log depth): each
// node keeps its depth and a jump pointer (skew-binary jumps, as in Myers'
// list representation), and the nodes of each file are listed. Walking up
// the whole chain for every include made a chain of n files cost n^2 steps.
class AncestorIndex {
public:
    void add(std::size_t node, std::optional<std::size_t> parent, const std::string& form) {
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
        by_form_[form].push_back(node);
    }

    // Whether a node of file `form` is `node` itself or one of its ancestors.
    bool on_path(std::size_t node, const std::string& form) const {
        auto it = by_form_.find(form);
        if (it == by_form_.end()) return false;
        for (std::size_t candidate : it->second) {
            if (depth_[candidate] <= depth_[node] && up_to(node, depth_[candidate]) == candidate) return true;
        }
        return false;
    }

private:
    std::size_t up_to(std::size_t node, std::size_t depth) const {
        while (depth_[node] > depth) node = depth_[jump_[node]] >= depth ? jump_[node] : parent_[node];
        return node;
    }

    std::vector<std::size_t> depth_, jump_, parent_;
    HashMap<std::string, std::vector<std::size_t>> by_form_;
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
    if (!root) return Error{ErrorKind::Runtime, "Cannot resolve root path " + root_path + ": " + root.error().message};

    std::vector<WalkNode> nodes(1);
    nodes[0].path = std::move(root).value();
    std::vector<bool> failed{false};
    bool any_failed = false;

    AncestorIndex ancestors;
    const std::string root_form = path_component_form(nodes[0].path);
    ancestors.add(0, std::nullopt, root_form);
    HashSet<std::string> visited;
    visited.insert(visit_key(root_form, TransformOffsets{}));

    std::vector<std::size_t> level{0};
    while (!level.empty()) {
        std::vector<FileResult> results = pool::map_indices<FileResult>(
            level.size(), [&](std::size_t i) { return process_file(nodes[level[i]], options); });

        std::vector<std::size_t> next;
        for (std::size_t i = 0; i < level.size(); ++i) {
            const std::size_t at = level[i];
            FileResult& r = results[i];
            if (r.error) {
                if (!options.drop_unreadable) return std::move(*r.error);
                failed[at] = true;
                any_failed = true;
                continue;
            }
            nodes[at].byte_count = r.file.byte_count;
            nodes[at].text = std::move(r.file.text);
            nodes[at].includes = std::move(r.file.refs);
            for (Candidate& c : r.candidates) {
                // A file already reached with these offsets is skipped, and so
                // is a file on the path from the root to the including file
                // (a cycle); either test alone decides, so the cheap one first.
                TransformOffsets offsets = compose(nodes[at].offsets, c.offsets);
                std::string key = visit_key(c.form, offsets);
                if (visited.contains(key) || ancestors.on_path(at, c.form)) continue;
                visited.insert(std::move(key));

                WalkNode child;
                child.parent = at;
                child.path = std::move(c.path);
                child.kind = c.kind;
                child.offsets = offsets;
                child.search_dirs = r.own_dirs;
                const std::size_t index = nodes.size();
                nodes.push_back(std::move(child));
                ancestors.add(index, at, c.form);
                failed.push_back(false);
                nodes[at].children.push_back(index);
                next.push_back(index);
            }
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
