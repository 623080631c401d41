// The include tree as parse_include_tree hands it out: one immutable node
// per file with its size and its children, detached from the disk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "include/include.hpp"
#include "platform/error.hpp"

namespace morvik {

struct IncludeTreeNode {
    std::string path;  // raw bytes, as the walk found it
    std::optional<IncludeKind> kind;
    std::uint64_t byte_count = 0;
    // Shared, never modified: handing out a subtree costs no copy.
    std::vector<std::shared_ptr<const IncludeTreeNode>> children;
    std::uint64_t total_bytes = 0;  // this file plus every file below it
    std::uint64_t total_files = 0;  // this file plus every file below it
};

// Builds the tree from the walk's flat list (node 0 is the root).
std::shared_ptr<const IncludeTreeNode> build_include_tree(const std::vector<WalkNode>& nodes);

// Runs the tree walk from `root_path` and builds the tree.
Result<std::shared_ptr<const IncludeTreeNode>> parse_include_tree(const std::string& root_path);

}  // namespace morvik
