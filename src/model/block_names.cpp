#include "model/block_names.hpp"

#include "model/names.hpp"

namespace morvik {

BlockNames::Name& BlockNames::slot(std::size_t block) {
    const std::string_view name = block_name_bytes(text_.bytes(), text_.blocks[block]);
    // Blocks of one name usually come in runs (a model file's parts, then
    // its materials, ...): the last name is tried before the table.
    if (last_ && name == last_->first) return last_->second;
    auto it = names_.find(name);
    if (it == names_.end()) {
        Name n;
        n.base = canonical_name(name);
        if (std::optional<ResolvedKeyword> r = resolve_name(name)) {
            n.builtin = BuiltinBlock{r->entry, StructuredBlock{{}, CardFormat::Standard, std::move(r->form)}};
            n.structure = &structure_of(r->entry);
            n.rule = defining_rule(n.base, r->entry);
            n.defines_elements = defines_elements(n.base, r->entry);
        }
        it = names_.emplace(name, std::move(n)).first;
    }
    last_ = &*it;
    return it->second;
}

const BlockNames::Name& BlockNames::of(std::size_t block) { return slot(block); }

const BuiltinBlock* BlockNames::builtin(std::size_t block) {
    if (block >= text_.blocks.size()) return nullptr;
    Name& n = slot(block);
    if (!n.builtin) return nullptr;
    const BlockSpan& span = text_.blocks[block];
    n.builtin->block.body = block_body(text_.bytes(), span);
    n.builtin->block.format = span.card_format;
    return &*n.builtin;
}

}  // namespace morvik
