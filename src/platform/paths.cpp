#include "platform/paths.hpp"

#include "platform/fd_io.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace morvik::paths {

namespace {

// Calls fn(component) for every component that counts: empty ones (from
// repeated or trailing separators) and "." are skipped.
template <class Fn>
void for_each_component(std::string_view path, Fn&& fn) {
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(i, slash - i);
        if (!part.empty() && part != ".") fn(part);
        i = slash + 1;
    }
}

}  // namespace

Result<std::string> canonicalize(const std::string& path) {
    if (fdio::names_no_file(path)) return os_error(EINVAL);
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return os_error(errno);
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::string join(std::string_view base, std::string_view rel) {
    if (base.empty() || is_absolute(rel)) return std::string(rel);
    std::string out;
    out.reserve(base.size() + 1 + rel.size());
    out.append(base);
    if (out.back() != '/') out.push_back('/');
    out.append(rel);
    return out;
}

std::string parent_dir(std::string_view path) {
    // POSIX dirname, except that nothing is modified in place.
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;  // trailing separators
    std::size_t slash = path.substr(0, end).rfind('/');
    if (slash == std::string_view::npos) return ".";
    while (slash > 0 && path[slash - 1] == '/') --slash;
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool same_components(std::string_view a, std::string_view b) {
    if (is_absolute(a) != is_absolute(b)) return false;
    std::vector<std::string_view> left;
    for_each_component(a, [&](std::string_view part) { left.push_back(part); });
    std::size_t index = 0;
    bool equal = true;
    for_each_component(b, [&](std::string_view part) {
        if (!equal) return;
        if (index >= left.size() || left[index] != part) {
            equal = false;
            return;
        }
        ++index;
    });
    return equal && index == left.size();
}

bool ends_with_components(std::string_view path, std::string_view suffix) {
    if (is_absolute(suffix)) return same_components(path, suffix);
    std::vector<std::string_view> whole, tail;
    for_each_component(path, [&](std::string_view part) { whole.push_back(part); });
    for_each_component(suffix, [&](std::string_view part) { tail.push_back(part); });
    if (tail.size() > whole.size()) return false;
    return std::equal(tail.rbegin(), tail.rend(), whole.rbegin());
}

bool is_regular_file(const std::string& path) {
    struct stat info;
    return !fdio::names_no_file(path) && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat info;
    if (fdio::names_no_file(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    FileStamp s;
    s.device = static_cast<std::uint64_t>(info.st_dev);
    s.inode = static_cast<std::uint64_t>(info.st_ino);
    s.size = static_cast<std::uint64_t>(info.st_size);
    s.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return s;
}

bool is_directory(const std::string& path) {
    struct stat info;
    return !fdio::names_no_file(path) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<std::vector<std::string>> list_directory(const std::string& folder) {
    if (fdio::names_no_file(folder)) return os_error(EINVAL);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return os_error(errno);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return os_error(err);
    return names;
}

bool less(std::string_view a, std::string_view b) {
    // An absolute path's leading "/" acts as a first component that sorts
    // before every name.
    if (is_absolute(a) != is_absolute(b)) return is_absolute(a);
    std::vector<std::string_view> left, right;
    auto split = [](std::string_view path, std::vector<std::string_view>& out) {
        std::size_t i = 0;
        while (i < path.size()) {
            std::size_t slash = path.find('/', i);
            if (slash == std::string_view::npos) slash = path.size();
            if (slash > i) out.push_back(path.substr(i, slash - i));
            i = slash + 1;
        }
    };
    split(a, left);
    split(b, right);
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

}  // namespace morvik::paths
