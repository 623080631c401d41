// Loading a whole binout into an editor tree: every directory of the merged
// index becomes a directory, every dataset is decoded in full. The maps are
// released when loading ends.
#include "results/edit/tree.hpp"
#include "results/lsda/values.hpp"

namespace morvik::edit {

namespace {

DatasetType dataset_type(std::uint8_t code) {
    // Codes 2 to 10 in order; raw bytes (11) and unknown codes as U8. Code
    // 1 is text: the solver writes its titles, dates and names in it and no
    // numbers, and the editor writes text there too.
    if (code == 1) return DatasetType::Str;
    if (code >= 2 && code <= 10) return static_cast<DatasetType>(code - 1);
    return DatasetType::U8;
}

}  // namespace

Result<EditorTree> EditorTree::load(std::string_view pattern) {
    auto opened = lsda::open_binout(pattern);
    if (!opened) return std::move(opened).error();
    const lsda::Container& binout = opened.value();

    EditorTree tree;
    // Iterative walk, so that a deeply nested file cannot exhaust the stack.
    std::vector<std::pair<std::uint32_t, EditorNode*>> pending{{lsda::LsdaIndex::kRoot, tree.root_.get()}};
    while (!pending.empty()) {
        auto [dir, node] = pending.back();
        pending.pop_back();
        for (const auto& child : binout.index.children(dir)) {
            if (child.node.is_dir) {
                auto created = std::make_unique<EditorNode>();
                pending.emplace_back(child.node.index, created.get());
                node->children.emplace(child.name, std::move(created));
                continue;
            }
            auto span = lsda::locate(binout, binout.index.dataset(child.node.index));
            if (!span) return std::move(span).error();
            Dataset dataset;
            dataset.type = dataset_type(span->type_code);
            dataset.bytes.resize(static_cast<std::size_t>(span->count) * lsda::element_size(span->type));
            lsda::decode_into(span.value(), dataset.bytes.data());
            node->children.emplace(child.name, std::make_unique<EditorNode>(std::move(dataset)));
        }
    }
    // Values decoded from a file that shrank meanwhile are zeros, not data.
    if (Result<void> r = binout.intact(); !r) return std::move(r).error();
    return tree;
}

}  // namespace morvik::edit
