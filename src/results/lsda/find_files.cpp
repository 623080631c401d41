#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "platform/fd_io.hpp"
#include "platform/glob.hpp"
#include "platform/paths.hpp"
#include "results/lsda/container.hpp"
#include "results/lsda/errors.hpp"

namespace morvik::lsda {

namespace {

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}


}  // namespace

std::vector<std::string> continuation_files(const std::string& base) {
    std::vector<std::string> out;
    for (int number = 1; number <= 999; ++number) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%%%03d", number);
        std::string name = base + suffix;
        if (!exists(name) || paths::is_directory(name)) break;
        out.push_back(std::move(name));
    }
    return out;
}

Result<std::vector<std::string>> find_files(std::string_view pattern) {
    // A path that exists is that file, whatever wildcard characters its name
    // holds (run[1]/binout); only a path that names nothing is a pattern. A
    // folder named so is opened, and fails as a folder does.
    std::vector<std::string> matches;
    std::string literal(pattern);
    if (!literal.empty() && !fdio::names_no_file(literal) && exists(literal)) {
        matches.push_back(std::move(literal));
    } else {
        auto expanded = glob::expand(pattern);
        if (!expanded) return path_error(expanded.error().message);
        // A pattern picks files: folders it happens to match are passed over.
        for (std::string& match : expanded.value())
            if (!paths::is_directory(match)) matches.push_back(std::move(match));
    }
    if (matches.empty()) return no_file_error(pattern);
    std::vector<std::string> files;
    for (std::string& match : matches) {
        std::vector<std::string> continued = continuation_files(match);
        files.push_back(std::move(match));
        for (std::string& name : continued) files.push_back(std::move(name));
    }
    // A pattern such as "binout*" matches the continuation files as well.
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) { return paths::less(a, b); });
    files.erase(std::unique(files.begin(), files.end(),
                            [](const std::string& a, const std::string& b) { return paths::same_components(a, b); }),
                files.end());
    return files;
}

}  // namespace morvik::lsda
