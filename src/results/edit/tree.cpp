#include "results/edit/tree.hpp"

#include <utility>

#include "platform/utf8.hpp"
#include "results/lsda/errors.hpp"

namespace morvik::edit {

namespace {

// Longest name a data record can hold: its length is one byte.
constexpr std::size_t kMaxNameLength = 255;

// A path segment must be a name: not empty, no separator, not "." or ".."
// (which a directory record would read as moves, not names).
std::optional<Error> check_segment(const std::string& segment) {
    if (segment.empty()) return lsda::path_error("empty path segment");
    if (segment.find('/') != std::string::npos) return lsda::path_error("segment '" + segment + "' holds '/'");
    if (segment == "." || segment == "..") return lsda::path_error("'" + segment + "' is not a name");
    return std::nullopt;
}

// The node at `path`, or nullptr.
template <class Node>
Node* find(Node& root, const Path& path) {
    Node* node = &root;
    for (const std::string& segment : path) {
        if (!node->is_dir()) return nullptr;
        auto it = node->children.find(segment);
        if (it == node->children.end()) return nullptr;
        node = it->second.get();
    }
    return node;
}

}  // namespace

std::uint8_t type_code(DatasetType type) {
    return type == DatasetType::Str ? 1 : static_cast<std::uint8_t>(static_cast<unsigned>(type) + 1);
}

std::size_t element_size(DatasetType type) {
    switch (type) {
        case DatasetType::I16: case DatasetType::U16: return 2;
        case DatasetType::I32: case DatasetType::U32: case DatasetType::F32: return 4;
        case DatasetType::I64: case DatasetType::U64: case DatasetType::F64: return 8;
        default: return 1;
    }
}

EditorNode::~EditorNode() {
    std::vector<std::unique_ptr<EditorNode>> pending;
    for (auto& [name, child] : children) pending.push_back(std::move(child));
    children.clear();
    while (!pending.empty()) {
        std::unique_ptr<EditorNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& [name, child] : node->children) pending.push_back(std::move(child));
        node->children.clear();
    }
}

const Dataset* EditorTree::get(const Path& path) const {
    const EditorNode* node = find(std::as_const(*root_), path);
    return node != nullptr && !node->is_dir() ? &*node->dataset : nullptr;
}

std::optional<std::vector<std::string>> EditorTree::list(const Path& path) const {
    const EditorNode* node = find(std::as_const(*root_), path);
    if (node == nullptr || !node->is_dir()) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(node->children.size());
    for (const auto& [name, child] : node->children)
        names.push_back(is_valid_utf8(name) ? name : utf8_lossy(name));
    return names;
}

Result<void> EditorTree::set(const Path& path, Dataset dataset) {
    if (path.empty()) return lsda::path_error("cannot set the root");
    for (const std::string& segment : path)
        if (auto error = check_segment(segment)) return std::move(*error);
    if (path.back().size() > kMaxNameLength)
        return lsda::path_error("dataset name of " + std::to_string(path.back().size()) +
                                " bytes is longer than 255");

    // Check the walk before changing anything: only existing nodes can
    // fail it, and the directories it creates are new and empty.
    const EditorNode* node = root_.get();
    for (std::size_t i = 0; i + 1 < path.size() && node != nullptr; ++i) {
        auto it = node->children.find(path[i]);
        if (it == node->children.end()) break;
        node = it->second.get();
        if (!node->is_dir()) {
            if (path.size() - i - 1 > 1) return lsda::path_error("'" + path[i] + "' is a dataset, not a directory");
            return lsda::path_error("parent is a dataset, not a directory");
        }
    }

    EditorNode* parent = root_.get();
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        std::unique_ptr<EditorNode>& child = parent->children[path[i]];
        if (!child) child = std::make_unique<EditorNode>();
        parent = child.get();
    }
    parent->children[path.back()] = std::make_unique<EditorNode>(std::move(dataset));
    return {};
}

bool EditorTree::remove(const Path& path) {
    if (path.empty()) return false;
    Path parent_path(path.begin(), path.end() - 1);
    EditorNode* parent = find(*root_, parent_path);
    if (parent == nullptr || !parent->is_dir()) return false;
    return parent->children.erase(path.back()) == 1;
}

}  // namespace morvik::edit
