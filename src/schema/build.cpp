// Schema construction from the (name, type, width, count) tuples a user
// passes, and the column allocator's huge-page hint.
#include <string>
#include <utility>
#include <vector>

#include "schema/schema.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace morvik {

namespace {

bool kind_from_text(const std::string& text, FieldKind& kind) {
    if (text == "int") {
        kind = FieldKind::Int;
    } else if (text == "float") {
        kind = FieldKind::Float;
    } else if (text == "str") {
        kind = FieldKind::Str;
    } else {
        return false;
    }
    return true;
}

}  // namespace

Result<KeywordSchema> build_schema(std::string keyword, const std::vector<std::vector<FieldTuple>>& cards,
                                   bool repeat) {
    KeywordSchema schema;
    schema.keyword = std::move(keyword);
    schema.repeat = repeat;
    schema.cards.reserve(cards.size());
    for (const auto& card : cards) {
        std::vector<FieldSpec> fields;
        fields.reserve(card.size());
        for (const auto& t : card) {
            FieldSpec field_spec;
            if (!kind_from_text(t.type, field_spec.kind)) {
                return make_error(ErrorKind::Usage,
                                  "unknown field type '" + t.type + "' (expected int/float/str)");
            }
            field_spec.name = t.name;
            field_spec.width = t.width;
            field_spec.count = t.count == 0 ? 1 : t.count;
            fields.push_back(std::move(field_spec));
        }
        schema.cards.push_back(std::move(fields));
    }
    return schema;
}

void advise_huge_pages(void* p, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Below a few huge pages the hint buys nothing and small vectors come
    // from the heap's arenas, whose neighbours must not be affected.
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (bytes < 4 * kHuge) return;
    auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace morvik
