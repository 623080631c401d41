// The editable binout: a tree of directories and typed datasets held in
// memory, loaded from a binout or built from scratch, written back as one
// complete LSDA file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace morvik::edit {

// Element types of a dataset; the first ten in LSDA type-code order
// (I8 is code 1, ..., F64 code 10). Str is text, written as code 1.
enum class DatasetType : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64, Str };

std::uint8_t type_code(DatasetType type);
std::size_t element_size(DatasetType type);  // Str: 1 (a byte of UTF-8)

struct Dataset {
    DatasetType type = DatasetType::F64;
    std::string bytes;  // the elements in host (little-endian) order; Str: the UTF-8 text

    std::uint64_t count() const { return bytes.size() / element_size(type); }
};

struct EditorNode {
    // A directory has children and no dataset; a dataset has no children.
    std::map<std::string, std::unique_ptr<EditorNode>> children;  // byte-wise name order
    std::optional<Dataset> dataset;

    EditorNode() = default;
    explicit EditorNode(Dataset d) : dataset(std::move(d)) {}
    EditorNode(const EditorNode&) = delete;
    EditorNode& operator=(const EditorNode&) = delete;
    // Frees the subtree without recursion, so a deep tree cannot exhaust
    // the stack.
    ~EditorNode();

    bool is_dir() const { return !dataset.has_value(); }
};

using Path = std::vector<std::string>;

class EditorTree {
public:
    EditorTree() : root_(std::make_unique<EditorNode>()) {}

    // The whole binout matched by `pattern` (Binout's pattern rules), every
    // dataset read in full.
    static Result<EditorTree> load(std::string_view pattern);

    // The dataset at `path`, or nullptr (missing, through a dataset, or a
    // directory).
    const Dataset* get(const Path& path) const;

    // Creates or replaces the dataset at `path`, creating parent
    // directories. On failure the tree is unchanged.
    Result<void> set(const Path& path, Dataset dataset);

    // Child names of the directory at `path` (invalid UTF-8 replaced); none
    // for a dataset or a missing path.
    std::optional<std::vector<std::string>> list(const Path& path) const;

    // Removes the dataset or directory at `path`; whether it existed.
    bool remove(const Path& path);

    const EditorNode& root() const { return *root_; }
    EditorNode& root() { return *root_; }

private:
    std::unique_ptr<EditorNode> root_;
};

// The tree as one LSDA file: a little-endian header with 8-byte lengths and
// offsets, a table pointer, the data records of every directory that holds
// datasets, then one symbol table naming them all. Fails only for a dataset
// name too long for its one-byte length (possible in a loaded file).
Result<std::string> serialize_lsda(const EditorTree& tree);

// serialize_lsda, then replaces `path` as a whole. Refuses when `path` has
// continuation files (path%001, ...), which a later open would merge in.
Result<void> write_lsda(const EditorTree& tree, const std::string& path);

}  // namespace morvik::edit
