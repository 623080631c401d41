// Serialising an editor tree as one LSDA file.
//
// Layout: header, a table pointer record, then for every directory that
// holds datasets (pre-order, names byte-wise) a directory record and its
// data records, then one symbol table repeating the directory records with
// a variable record per dataset, closed by a table end record. The two
// forward references (the pointer's offset and the table's length) are
// patched in place once known. The size is computed first, so the output
// is allocated once.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "platform/bytes.hpp"
#include "results/edit/tree.hpp"
#include "results/lsda/container.hpp"
#include "results/lsda/errors.hpp"

namespace morvik::edit {

namespace {

// Record fixed sizes: 8-byte length + 1-byte command, then the payload.
constexpr std::uint64_t kRecordHeader = 9;
constexpr std::uint64_t kPointerRecord = kRecordHeader + 8;
constexpr std::uint64_t kTableStart = kRecordHeader;
constexpr std::uint64_t kTableEnd = kRecordHeader + 8;
// Data record: header, type code, name length, then name and values.
constexpr std::uint64_t kDataFixed = kRecordHeader + 2;
// Variable record: header, then name, type code, offset and count.
constexpr std::uint64_t kVariableFixed = kRecordHeader + 1 + 8 + 8;

struct Collected {
    std::string path;  // absolute: "/", "/a", "/a/b"
    std::vector<std::pair<const std::string*, const Dataset*>> datasets;  // byte-wise name order
};

// Directories that directly hold datasets, in pre-order, each followed by
// its subdirectories in name order. Iterative, so a deep tree cannot exhaust
// the stack, and one path buffer grows and shrinks with the walk: a chain of
// n directories costs n steps, not the n^2 of a path copied per level (only
// directories with datasets get a copy, and their records hold it anyway).
std::vector<Collected> collect(const EditorNode& root) {
    using Children = std::map<std::string, std::unique_ptr<EditorNode>>;
    struct Frame {
        Children::const_iterator next, end;  // subdirectories still to visit
        std::size_t path_size;               // the path's length at this directory
    };
    std::vector<Collected> out;
    std::string path = "/";
    std::vector<Frame> stack;
    auto enter = [&](const EditorNode& dir) {
        Collected here;
        for (const auto& [name, child] : dir.children)
            if (!child->is_dir()) here.datasets.emplace_back(&name, &*child->dataset);
        if (!here.datasets.empty()) {
            here.path = path;
            out.push_back(std::move(here));
        }
        stack.push_back(Frame{dir.children.begin(), dir.children.end(), path.size()});
    };
    enter(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        while (top.next != top.end && !top.next->second->is_dir()) ++top.next;
        if (top.next == top.end) {
            stack.pop_back();
            continue;
        }
        const auto& [name, child] = *top.next++;
        path.resize(top.path_size);
        if (path.size() > 1) path.push_back('/');
        path += name;
        enter(*child);
    }
    return out;
}

class Output {
public:
    explicit Output(std::string& bytes) : bytes_(bytes) {}
    void u8(unsigned v) { bytes_.push_back(static_cast<char>(v)); }
    void u64(std::uint64_t v) {
        char raw[8];
        for (int i = 0; i < 8; ++i) raw[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        bytes_.append(raw, 8);
    }
    void raw(std::string_view data) { bytes_.append(data); }
    std::uint64_t at() const { return bytes_.size(); }
    void patch_u64(std::uint64_t offset, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes_[offset + static_cast<std::uint64_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void directory(const std::string& path) {
        u64(path.size() + kRecordHeader);
        u8(2);
        raw(path);
    }

private:
    std::string& bytes_;
};

}  // namespace

Result<std::string> serialize_lsda(const EditorTree& tree) {
    const std::vector<Collected> dirs = collect(tree.root());

    std::uint64_t total = lsda::kHeaderSize + kPointerRecord + kTableStart + kTableEnd;
    for (const Collected& dir : dirs) {
        total += 2 * (dir.path.size() + kRecordHeader);
        for (const auto& [name, dataset] : dir.datasets) {
            if (name->size() > 255)
                return make_error(ErrorKind::Usage, "dataset name of " + std::to_string(name->size()) +
                                                        " bytes cannot be written (at most 255)");
            total += kDataFixed + name->size() + dataset->bytes.size() + kVariableFixed + name->size();
        }
    }

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(total));
    Output out(bytes);
    for (unsigned b : {8u, 8u, 8u, 1u, 1u, 1u, 0u, 0u}) out.u8(b);
    const std::uint64_t pointer = out.at();
    out.u64(kPointerRecord);
    out.u8(7);
    out.u64(0);  // the table's offset, patched below

    std::vector<std::uint64_t> data_offsets;
    for (const Collected& dir : dirs) {
        out.directory(dir.path);
        for (const auto& [name, dataset] : dir.datasets) {
            data_offsets.push_back(out.at());
            out.u64(dataset->bytes.size() + name->size() + kDataFixed);
            out.u8(3);
            out.u8(type_code(dataset->type));
            out.u8(static_cast<unsigned>(name->size()));
            out.raw(*name);
            out.raw(dataset->bytes);  // already little-endian (the host order)
        }
    }

    const std::uint64_t table = out.at();
    out.u64(0);  // the table's length, patched below
    out.u8(5);
    std::size_t next = 0;
    for (const Collected& dir : dirs) {
        out.directory(dir.path);
        for (const auto& [name, dataset] : dir.datasets) {
            out.u64(name->size() + kVariableFixed);
            out.u8(4);
            out.raw(*name);
            out.u8(type_code(dataset->type));
            out.u64(data_offsets[next++]);
            out.u64(dataset->count());
        }
    }
    out.u64(kTableEnd);
    out.u8(6);
    out.u64(0);

    out.patch_u64(table, out.at() - table);
    out.patch_u64(pointer + kRecordHeader, table);
    return bytes;
}

Result<void> write_lsda(const EditorTree& tree, const std::string& path) {
    // A continuation file left from an earlier binout of the same name
    // would be merged into the new one on the next open, bringing its old
    // values back.
    if (std::vector<std::string> stale = lsda::continuation_files(path); !stale.empty()) {
        std::string names;
        for (const std::string& name : stale) {
            if (!names.empty()) names += ", ";
            names += name;
        }
        return make_error(ErrorKind::Runtime, "cannot write " + path + ": its continuation files (" + names +
                                                  ") would be read as part of it; remove them first");
    }
    auto bytes = serialize_lsda(tree);
    if (!bytes) return std::move(bytes).error();
    return write_file_atomic(path, bytes.value());
}

}  // namespace morvik::edit
