// The merged tree of a binout: directories naming child directories and
// datasets, built from every symbol table of every file.
//
// While the tables are read, children are found through one hash table
// keyed by (directory, name) (a branch may hold tens of thousands of state
// directories, a binout hundreds of thousands of variables); frozen, every
// directory lists its children sorted byte-wise in one flat array and is
// searched by bisection. Names are views into the mapped files, so the index
// must live no longer than the files it was read from (Container keeps them
// together).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace morvik::lsda {

// Where a dataset's values are, in file `file`: they start after the data
// record's length, command, type code, name-length byte and name, at
// `start` (computed once from the record offset and the name length when
// the table is read; kNoStart when that sum overflows).
struct DatasetEntry {
    static constexpr std::uint64_t kNoStart = ~std::uint64_t{0};

    std::uint64_t count = 0;  // number of elements
    std::uint64_t start = 0;  // of the values, from the start of the file
    std::uint32_t file = 0;   // position in the binout's file list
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
        std::string_view name;
        NodeRef node;
    };

    static constexpr std::uint32_t kRoot = 0;

    LsdaIndex() : first_child_{0, 0} {}  // an empty root

    std::span<const Child> children(std::uint32_t dir) const {
        return {children_.data() + first_child_[dir], children_.data() + first_child_[dir + 1]};
    }
    const DatasetEntry& dataset(std::uint32_t index) const { return datasets_[index]; }
    // The child of that name, or nullptr. A name holding U+FFFD also finds
    // the child that is not UTF-8 and lists as that name (child_names).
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

    std::vector<std::uint64_t> first_child_;  // directory d's children: [first_child_[d], first_child_[d + 1])
    std::vector<Child> children_;
    std::vector<DatasetEntry> datasets_;
};

// Builds an index record by record, with the current directory that
// directory records move and variable records add to. The names given must
// stay valid as long as the index (views into the mapped files).
class IndexBuilder {
public:
    IndexBuilder();

    // A directory record: an absolute or relative path, ".." for the parent.
    void change_directory(std::string_view path);
    // A variable record: enters or replaces `name` in the current directory.
    void add_dataset(std::string_view name, const DatasetEntry& entry);

    LsdaIndex freeze() &&;

private:
    // Every child ever entered, in record order.
    struct Entry {
        std::string_view name;
        std::uint32_t dir;
        NodeRef node;
    };

    // A directory's children are first kept as one run of consecutive
    // entries, searched by a short scan: a state directory is written in one
    // go and never looked into again, so its variables need no hashing. Once
    // the run grows long, or a child must be added when the run no longer
    // ends the entry list, the directory is indexed: its children go into
    // the hash table, as all its later ones do.
    struct Dir {
        std::uint32_t parent = 0;
        std::uint32_t run_begin = 0;  // entries [run_begin, run_end) while not indexed
        std::uint32_t run_end = 0;
        bool indexed = false;
    };

    static constexpr std::uint32_t kNone = ~std::uint32_t{0};

    // The entry of (dir, name), or kNone.
    std::uint32_t find(std::uint32_t dir, std::string_view name);
    void add(std::uint32_t dir, std::string_view name, NodeRef node);
    void index_dir(std::uint32_t dir);
    std::uint32_t hash_of(std::uint32_t dir, std::string_view name) const;
    void hash_insert(std::uint32_t hash, std::uint32_t entry);
    void grow();

    std::vector<Entry> entries_;
    // Open addressing, linear probing, power-of-two size; a slot holds 32
    // bits of the key's hash and the entry's number + 1 (0: empty), so a
    // probe reads 8 bytes.
    std::vector<std::uint64_t> table_;
    std::size_t hashed_ = 0;
    std::uint64_t seed_;
    std::vector<Dir> dirs_;
    std::vector<DatasetEntry> datasets_;
    std::uint32_t current_ = LsdaIndex::kRoot;
};

}  // namespace morvik::lsda
