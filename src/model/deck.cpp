#include "model/deck.hpp"

#include <algorithm>

#include "model/names.hpp"
#include "model/resolved.hpp"
#include "platform/pool.hpp"

namespace morvik {

DeckModel::DeckModel(std::vector<WalkNode> nodes, std::shared_ptr<DeckShared> shared_cache)
    : shared(std::move(shared_cache)) {
    files.reserve(nodes.size());
    file_offsets.reserve(nodes.size());
    // A file placed twice (two *INCLUDE_TRANSFORM of one path) is one text:
    // an edit made through either placement is the file's, seen by both and
    // written once.
    HashMap<std::string, std::size_t> first_of_path;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        WalkNode& node = nodes[i];
        // A node without text cannot come from the deck walk; an empty file
        // stands in so that indices stay aligned with the walk.
        auto [seen, added] = first_of_path.try_emplace(node.path, i);
        if (!added && node.text && files[seen->second]->source.size() == node.text->source.size()) {
            files.push_back(files[seen->second]);
        } else {
            files.push_back(node.text ? std::move(node.text) : std::make_shared<KeywordText>());
        }
        if (files.back()->path.empty()) files.back()->path = node.path;
        file_offsets.push_back(node.offsets);
        for (IncludeRef& ref : node.includes) includes.push_back(DeckInclude{std::move(ref), i});
    }
}

std::string parameter_view_key(const DeckParameters& parameters, std::size_t file, const KeywordText& text) {
    // Blocks in a row that see the same definitions are written once: a
    // file that defines no parameters of its own is one stretch.
    std::string key;
    std::vector<const ParameterRecord*> last;
    for (std::size_t b = 0; b < text.blocks.size(); ++b) {
        std::vector<const ParameterRecord*> seen = parameters.visible(file, b);
        if (b > 0 && seen == last) continue;
        key += "@" + std::to_string(b) + "\n";
        for (const ParameterRecord* r : seen) {
            key += r->name;
            key += '\0';
            key += std::to_string(static_cast<int>(r->type)) + ":" + std::to_string(static_cast<int>(r->outcome)) + ":";
            if (r->value) key += field_text_of(*r->value);
            key += '\n';
        }
        last = std::move(seen);
    }
    return key;
}

std::size_t DefinedIdSets::count(EntityKind kind) const {
    if (kind != EntityKind::Element) {
        const IdSet* set = of(kind);
        return set ? set->size() : 0;
    }
    std::size_t n = 0;
    for (int k = 0; k < kEntityKindCount; ++k)
        if (is_element_class(static_cast<EntityKind>(k))) n += count(static_cast<EntityKind>(k));
    return n;
}

Result<void> DeckModel::intact() const {
    for (const auto& f : files)
        if (Result<void> r = f->source.intact(); !r) return r;
    return {};
}

Result<void> DeckModel::intact(std::size_t file) const { return files[file]->source.intact(); }

const OffsetView& DeckModel::offset_view() const {
    return offset_view_.get([&] {
        OffsetView view(file_offsets.size());
        for (std::size_t i = 0; i < file_offsets.size(); ++i)
            if (!file_offsets[i].is_zero()) view[i] = file_offsets[i];
        return view;
    });
}

const TransformOffsets* DeckModel::offsets_of(std::size_t file) const {
    const OffsetView& view = offset_view();
    return file < view.size() && view[file] ? &*view[file] : nullptr;
}

DeckModel::PerFile DeckModel::extract(DefinitionScope scope) const {
    PerFile out(files.size());
    pool::for_each_index(files.size(), [&](std::size_t i) {
        if (shared) out[i] = shared->local_definitions(*files[i], scope);
        if (!out[i]) out[i] = std::make_shared<const LocalDefinitions>(morvik::local_definitions(*files[i], scope));
        // Ids written &name, and the cards of blocks that hold references,
        // read as this deck's parameters make them.
        if (out[i]->references && !parameters().no_definitions()) {
            IdResolver resolve;
            resolve.field = [&](std::uint64_t block, std::string_view bytes) {
                return parameters().field_text(i, block, bytes);
            };
            resolve.body = [&](std::uint64_t block, const CardStructure& s,
                               const StructuredBlock& written) -> std::optional<std::string> {
                std::shared_ptr<const ResolvedBody> r = resolved_body(*this, i, static_cast<std::size_t>(block), s, written);
                if (!r) return std::nullopt;
                return r->text;
            };
            auto build = [&] { return morvik::local_definitions(*files[i], scope, &resolve); };
            std::shared_ptr<const LocalDefinitions> resolved;
            if (shared) resolved = shared->resolved_definitions(*files[i], scope, parameter_view_key(parameters(), i, *files[i]), build);
            out[i] = resolved ? std::move(resolved) : std::make_shared<const LocalDefinitions>(build());
        }
    });
    return out;
}

const DeckModel::PerFile& DeckModel::local_definitions() const {
    return local_.get([&] { return extract(DefinitionScope::Library); });
}

const DeckModel::PerFile& DeckModel::local_nodes() const {
    return nodes_.get([&] { return extract(DefinitionScope::Nodes); });
}

const DeckModel::PerFile& DeckModel::local_elements() const {
    return elements_.get([&] { return extract(DefinitionScope::Elements); });
}

DeckModel::KindSets DeckModel::build_sets(const PerFile& local, DefinitionScope scope) const {
    KindSets sets;
    // One task per kind: of the library kinds, built together, none is large.
    pool::for_each_index(static_cast<std::size_t>(kEntityKindCount), [&](std::size_t k) {
        const auto kind = static_cast<EntityKind>(k);
        if (!in_scope(scope, kind)) return;
        std::vector<IdSet::Part> parts;
        for (std::size_t f = 0; f < local.size(); ++f)
            if (!local[f]->ids[k].empty()) parts.push_back(IdSet::Part{&local[f]->ids[k], offset_for(file_offsets[f], kind)});
        if (!parts.empty()) sets[k] = std::make_shared<const IdSet>(IdSet::build(parts));
    });
    return sets;
}

const DefinedIdSets& DeckModel::defined_ids_but_elements() const {
    return but_elements_.get([&] {
        DefinedIdSets sets;
        // Nodes (most of the lines read) and the library kinds side by side.
        std::shared_ptr<const IdSet> nodes;
        pool::for_each_index(2, [&](std::size_t i) {
            if (i == 0) {
                nodes = node_set_.get([&] {
                    return build_sets(local_nodes(), DefinitionScope::Nodes)[static_cast<std::size_t>(EntityKind::Node)];
                });
            } else {
                sets.sets = library_sets_.get([&] { return build_sets(local_definitions(), DefinitionScope::Library); });
            }
        });
        sets.sets[static_cast<std::size_t>(EntityKind::Node)] = nodes;
        if (Result<void> r = intact(); !r) sets.damage = r.error();
        return sets;
    });
}

const DeckModel::KindSets& DeckModel::element_class_sets() const {
    return element_classes_.get([&] { return build_sets(local_elements(), DefinitionScope::Elements); });
}

const std::shared_ptr<const IdSet>& DeckModel::element_set() const {
    return element_set_.get([&]() -> std::shared_ptr<const IdSet> {
        // Any element: the classes' ids together (a field that does not
        // say which class names an element of any).
        const auto& local = local_elements();
        std::vector<IdSet::Part> parts;
        for (int k = 0; k < kEntityKindCount; ++k) {
            if (!is_element_class(static_cast<EntityKind>(k))) continue;
            for (std::size_t f = 0; f < local.size(); ++f)
                if (!local[f]->ids[k].empty())
                    parts.push_back(IdSet::Part{&local[f]->ids[k], offset_for(file_offsets[f], EntityKind::Element)});
        }
        if (parts.empty()) return nullptr;
        return std::make_shared<const IdSet>(IdSet::build(parts));
    });
}

const IdSet* DeckModel::element_ids() const { return element_set().get(); }

const IdSet* DeckModel::element_ids(EntityKind kind) const {
    if (kind == EntityKind::Element) return element_ids();
    return element_class_sets()[static_cast<std::size_t>(kind)].get();
}

const DefinedIdSets& DeckModel::defined_ids() const {
    return defined_ids_.get([&] {
        DefinedIdSets sets;
        pool::for_each_index(2, [&](std::size_t i) {
            if (i == 0) {
                sets = defined_ids_but_elements();
            } else {
                element_ids();
            }
        });
        const KindSets& classes = element_class_sets();
        for (int k = 0; k < kEntityKindCount; ++k)
            if (is_element_class(static_cast<EntityKind>(k))) sets.sets[k] = classes[k];
        sets.sets[static_cast<std::size_t>(EntityKind::Element)] = element_set();
        if (Result<void> r = intact(); !r) sets.damage = r.error();
        return sets;
    });
}

const DefinitionIndex& DeckModel::definitions() const {
    return definitions_.get([&] {
        const auto& local = local_definitions();
        DefinitionIndex index;
        for (std::size_t f = 0; f < local.size(); ++f) {
            const TransformOffsets* offsets = offsets_of(f);
            for (const LocalDefinition& d : local[f]->definitions) {
                const std::int64_t id = offsets ? sign_keeping_id(d.id, offset_for(*offsets, d.kind)) : d.id;
                index.by_kind[static_cast<std::size_t>(d.kind)].try_emplace(id, DefinitionPlace{f, d.block, d.record, d.row});
            }
        }
        if (Result<void> r = intact(); !r) index.damage = r.error();
        return index;
    });
}

std::uint64_t DeckModel::block_line(std::size_t file, std::size_t block) const {
    const KeywordText& text = *files[file];
    return text.line_index->line_of(text, text.blocks.at(block).keyword_line_start);
}

std::uint64_t DeckModel::line_at(std::size_t file, std::uint64_t offset) const {
    const KeywordText& text = *files[file];
    return text.line_index->line_of(text, offset);
}

std::vector<std::pair<std::size_t, std::size_t>> blocks_named(const DeckModel& deck, std::string_view keyword) {
    const std::string canonical = canonical_name(keyword);
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (std::size_t f = 0; f < deck.file_count(); ++f) {
        const KeywordText& text = deck.file(f);
        const std::string_view bytes = text.bytes();
        for (std::size_t b = 0; b < text.blocks.size(); ++b)
            if (canonical_name_is(block_name_bytes(bytes, text.blocks[b]), canonical)) found.emplace_back(f, b);
    }
    return found;
}

std::string unread_blocks_note(const DeckModel& deck, std::string_view keyword) {
    constexpr std::size_t kShown = 5;
    const std::vector<std::pair<std::size_t, std::size_t>> found = blocks_named(deck, keyword);
    if (found.empty()) return {};
    std::string note = "; the deck's " + std::to_string(found.size()) + (found.size() == 1 ? " block" : " blocks") +
                       " of that name " + (found.size() == 1 ? "is" : "are") + " not read: ";
    for (std::size_t k = 0; k < found.size() && k < kShown; ++k) {
        if (k) note += ", ";
        note += deck.file(found[k].first).path + ":" + std::to_string(deck.block_line(found[k].first, found[k].second));
    }
    if (found.size() > kShown) note += ", ...";
    return note;
}

Result<std::shared_ptr<DeckModel>> open_deck(const std::string& root, const KeywordTextOpener& opener,
                                             std::shared_ptr<DeckShared> shared) {
    Result<std::vector<WalkNode>> walk = include_deck_walk(root, opener);
    if (!walk) return std::move(walk).error();
    if (walk->empty()) {
        // The walk leaves out files it cannot read; the root is the one file
        // a deck cannot do without, so its failure is the caller's error
        // (a folder or an unreadable file named as the deck), not an empty
        // deck.
        Result<KeywordText> again = open_keyword_text(root, FileKinds::RegularOnly);
        if (!again) return std::move(again).error();
        return make_error(ErrorKind::Io, "Cannot read root file " + root).in_file(root);
    }
    return std::make_shared<DeckModel>(std::move(walk).value(), std::move(shared));
}

}  // namespace morvik
