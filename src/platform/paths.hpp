// Paths as the keyword side uses them: canonical absolute forms of files
// that exist, joining, and comparison component by component.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace morvik::paths {

// The absolute path with symbolic links, "." and ".." resolved (realpath).
// Fails with the OS error when the path does not exist, and with EINVAL when
// it holds a NUL byte (fdio::names_no_file).
Result<std::string> canonicalize(const std::string& path);

// Joins `rel` onto `base` unless `rel` is absolute.
std::string join(std::string_view base, std::string_view rel);

// The folder part of a path ("." for a bare file name).
std::string parent_dir(std::string_view path);

bool is_absolute(std::string_view path);

// Equal when their components are equal (repeated and trailing separators
// and "." components do not count).
bool same_components(std::string_view a, std::string_view b);

// Whether the last components of `path` are the components of `suffix`, each
// equal byte for byte ("sub.k" ends "inc/sub.k" but not "inc/mysub.k"). An
// absolute suffix must name the whole path.
bool ends_with_components(std::string_view path, std::string_view suffix);

bool is_regular_file(const std::string& path);

// What tells one version of a file from the next without reading it: the
// file (device and inode: a file replaced by a rename is another file), its
// size and its modification time to the nanosecond. None when its metadata
// cannot be read.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::string& path);
bool is_directory(const std::string& path);

// The entry names of a folder ("." and ".." left out), in the order the
// system lists them; fails with the OS error when it cannot be listed.
Result<std::vector<std::string>> list_directory(const std::string& folder);

// Path order: component by component, each compared byte-wise, so "a/b"
// sorts before "a-c" (plain text order would put '-' before '/').
bool less(std::string_view a, std::string_view b);

}  // namespace morvik::paths
