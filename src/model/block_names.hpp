// The blocks of one file by what their names read as, each distinct name
// resolved once. The checks loop over every block of every file; a model
// file of tens of thousands of *PART, *MAT_... and *DEFINE_CURVE blocks
// repeats a few dozen names, and resolving each block's name anew (upper
// case, the library search, the name's option words, the canonical base)
// costs more than reading the block.
//
// One per file and thread: it hands out references into its own slots.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "file/keyword_text.hpp"
#include "keywords/library.hpp"
#include "model/definitions.hpp"
#include "platform/hashing.hpp"

namespace morvik {

class BlockNames {
public:
    explicit BlockNames(const KeywordText& text) : text_(text) {}
    BlockNames(const BlockNames&) = delete;
    BlockNames& operator=(const BlockNames&) = delete;

    struct Name {
        std::string base;                      // canonical_name of the name
        std::optional<BuiltinBlock> builtin;   // the library's reading; body set by block()
        const CardStructure* structure = nullptr;  // of builtin's entry
        std::optional<DefiningRule> rule;          // what the name defines (defining_rule)
        bool defines_elements = false;             // (defines_elements)
    };

    // What block `block`'s name reads as.
    const Name& of(std::size_t block);

    // builtin_block(text, block) without resolving the name again: none when
    // the library does not read the name. The reference is to the name's
    // slot, valid until the next call for a block of the same name.
    const BuiltinBlock* builtin(std::size_t block);

private:
    Name& slot(std::size_t block);

    const KeywordText& text_;
    HashMap<std::string_view, Name> names_;
    std::pair<const std::string_view, Name>* last_ = nullptr;  // nodes of the map stay where they are
};

}  // namespace morvik
