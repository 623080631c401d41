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

SearchDirs extend_search_dirs(const SearchDirs& inherited, const std::vector<IncludeRef>& refs,
                              std::string_view file_dir) {
    SearchDirs dirs = inherited;
    for (const IncludeRef& ref : refs) {
        // *INCLUDE_PATH folders are taken as written: a relative one is
        // relative to the working folder, as the solver sees it.
        if (ref.kind == IncludeKind::IncludePath) dirs.push_back(ref.name);
        if (ref.kind == IncludeKind::IncludePathRelative) dirs.push_back(paths::join(file_dir, ref.name));
    }
    return dirs;
}

std::string resolve_include(const IncludeRef& ref, std::string_view file_dir, const SearchDirs& search_dirs) {
    if (paths::is_absolute(ref.name)) return ref.name;
    std::string local = paths::join(file_dir, ref.name);
    if (path_exists(local)) return local;
    for (const std::string& dir : search_dirs) {
        std::string candidate = paths::join(dir, ref.name);
        if (path_exists(candidate)) return candidate;
    }
    return local;
}

}  // namespace morvik
