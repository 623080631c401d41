// The merged tree of a binout: directories naming child directories and
// datasets, built from every symbol table of every file. While the tables
// are read each directory is a hash map (a branch may hold tens of
// thousands of state directories); frozen, each lists its children sorted
// byte-wise and is searched by bisection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/hashing.hpp"

namespace morvik::lsda {

// Where a dataset's values are: its data record in file `file`.
struct DatasetEntry {
    std::uint64_t count = 0;        // number of elements
    std::uint64_t offset = 0;       // of the data record from the start of its file
    std::uint64_t name_length = 0;  // bytes of the name, which precede the values
    std::uint32_t file = 0;         // position in the binout's file list
    std::uint8_t type_code = 0;
};

// A child of a directory: another directory or a dataset, by number.
struct NodeRef {
    bool is_dir = true;
    std::uint32_t index = 0;
};

class LsdaIndex {
public:
    struct Child {
        std::string name;
        NodeRef node;
    };

    static constexpr std::uint32_t kRoot = 0;

    LsdaIndex() : dirs_(1) {}  // an empty root

    const std::vector<Child>& children(std::uint32_t dir) const { return dirs_[dir]; }
    const DatasetEntry& dataset(std::uint32_t index) const { return datasets_[index]; }
    // The child of that name, or nullptr.
    const NodeRef* find(std::uint32_t dir, std::string_view name) const;

    // Walks `segments` from the root. A missing child, or a segment after a
    // dataset, fails with "Symbol not found: {segment}"; none is the root.
    template <class Segments>
    Result<NodeRef> resolve(const Segments& segments) const {
        NodeRef node{true, kRoot};
        for (const auto& segment : segments) {
            const NodeRef* child = node.is_dir ? find(node.index, segment) : nullptr;
            if (child == nullptr) return missing(segment);
            node = *child;
        }
        return node;
    }

private:
    friend class IndexBuilder;
    static Error missing(std::string_view segment);

    std::vector<std::vector<Child>> dirs_;
    std::vector<DatasetEntry> datasets_;
};

// Builds an index record by record, with the current directory that
// directory records move and variable records add to.
class IndexBuilder {
public:
    IndexBuilder();

    // A directory record: an absolute or relative path, ".." for the parent.
    void change_directory(std::string_view path);
    // A variable record: enters or replaces `name` in the current directory.
    void add_dataset(std::string_view name, const DatasetEntry& entry);

    LsdaIndex freeze() &&;

private:
    struct Dir {
        std::uint32_t parent = 0;
        HashMap<std::string, NodeRef> children;
    };
    std::vector<Dir> dirs_;
    std::vector<DatasetEntry> datasets_;
    std::uint32_t current_ = LsdaIndex::kRoot;
};

}  // namespace morvik::lsda
