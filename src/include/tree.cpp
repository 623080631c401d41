// From the walk's flat list to the nested include tree.
#include "include/tree.hpp"

namespace morvik {

std::shared_ptr<const IncludeTreeNode> build_include_tree(const std::vector<WalkNode>& nodes) {
    if (nodes.empty()) throw InternalError("include walk produced no root");
    // Children always come after their parent in the breadth-first list, so
    // building from the back finishes every subtree before its parent needs
    // it, without recursion however deep the includes nest.
    std::vector<std::shared_ptr<IncludeTreeNode>> built(nodes.size());
    for (std::size_t i = nodes.size(); i-- > 0;) {
        const WalkNode& w = nodes[i];
        auto n = std::make_shared<IncludeTreeNode>();
        n->path = w.path;
        n->kind = w.kind;
        n->byte_count = w.byte_count;
        n->total_bytes = w.byte_count;
        n->total_files = 1;
        n->children.reserve(w.children.size());
        for (std::size_t c : w.children) {
            if (c <= i || !built[c]) throw InternalError("include walk child precedes its parent");
            n->total_bytes += built[c]->total_bytes;
            n->total_files += built[c]->total_files;
            n->children.push_back(built[c]);
        }
        built[i] = std::move(n);
    }
    return built[0];
}

Result<std::shared_ptr<const IncludeTreeNode>> parse_include_tree(const std::string& root_path) {
    Result<std::vector<WalkNode>> walk = include_tree_walk(root_path);
    if (!walk) return std::move(walk).error();
    return build_include_tree(walk.value());
}

}  // namespace morvik
