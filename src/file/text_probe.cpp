#include "file/text_probe.hpp"

#include <cstring>

#include "parser/cards.hpp"
#include "platform/fd_io.hpp"

namespace morvik {

bool is_keyword_text(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, kTextProbeBytes);
    // An empty file's view has no storage to search (memchr of null).
    if (head.empty()) return true;
    // Almost every file: no NUL anywhere in the head, one memchr.
    if (std::memchr(head.data(), '\0', head.size()) == nullptr) return true;
    const char* p = head.data();
    const char* const end = p + head.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* line_end = nl ? nl : end;
        const char* q = skip_spaces_and_tabs(p, line_end);
        if (detail::starts_with(q, line_end, detail::kPgpBegin)) {
            p = detail::past_encrypted(p, end);
            continue;
        }
        if (std::memchr(p, '\0', static_cast<std::size_t>(line_end - p)) != nullptr) return false;
        p = nl ? nl + 1 : end;
    }
    return true;
}

Result<bool> file_is_keyword_text(const std::string& path) {
    Result<std::string> head = fdio::read_head(path, kTextProbeBytes);
    if (!head) return std::move(head).error();
    return is_keyword_text(head.value());
}

Error not_a_keyword_file(std::string_view path) {
    return make_error(ErrorKind::Usage, "not a keyword file: " + std::string(path));
}

}  // namespace morvik
