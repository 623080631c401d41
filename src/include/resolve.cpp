// From the name written in an include statement to a path on disk.
#include <sys/stat.h>

#include "include/include.hpp"
#include "platform/fd_io.hpp"
#include "platform/paths.hpp"

namespace morvik {

bool path_exists(const std::string& path) {
    if (fdio::names_no_file(path)) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

SearchDirs::~SearchDirs() {
    std::shared_ptr<const Link> link = std::move(last_);
    // Unlinks one link at a time while this list is its only holder; a link
    // another list still shares stops the loop (and is left to it).
    while (link && link.use_count() == 1) {
        std::shared_ptr<const Link> before = link->before;
        link.reset();
        link = std::move(before);
    }
}

SearchDirs SearchDirs::with(std::vector<std::string> more) const {
    if (more.empty()) return *this;
    SearchDirs out;
    out.last_ = std::make_shared<const Link>(Link{last_, std::move(more)});
    return out;
}

std::vector<std::string> SearchDirs::list() const {
    std::vector<std::string> out;
    find([&](const std::string& dir) {
        out.push_back(dir);
        return false;
    });
    return out;
}

SearchDirs extend_search_dirs(const SearchDirs& inherited, const std::vector<IncludeRef>& refs,
                              std::string_view file_dir) {
    std::vector<std::string> own;
    for (const IncludeRef& ref : refs) {
        // *INCLUDE_PATH folders are taken as written: a relative one is
        // relative to the working folder, as the solver sees it.
        if (ref.kind == IncludeKind::IncludePath) own.push_back(ref.name);
        if (ref.kind == IncludeKind::IncludePathRelative) own.push_back(paths::join(file_dir, ref.name));
    }
    return inherited.with(std::move(own));
}

std::string resolve_include(const IncludeRef& ref, std::string_view file_dir, const SearchDirs& search_dirs) {
    if (paths::is_absolute(ref.name)) return ref.name;
    std::string local = paths::join(file_dir, ref.name);
    if (path_exists(local)) return local;
    std::string found;
    if (search_dirs.find([&](const std::string& dir) {
            std::string candidate = paths::join(dir, ref.name);
            if (!path_exists(candidate)) return false;
            found = std::move(candidate);
            return true;
        }))
        return found;
    return local;
}

std::optional<std::string> windows_name_beside(std::string_view name, std::string_view file_dir) {
    const std::size_t last = name.find_last_of("\\/");
    if (name.find('\\') == std::string_view::npos || last + 1 >= name.size()) return std::nullopt;
    std::string base(name.substr(last + 1));
    if (base == "." || base == "..") return std::nullopt;
    if (!path_exists(paths::join(file_dir, base))) return std::nullopt;
    return base;
}

}  // namespace morvik
