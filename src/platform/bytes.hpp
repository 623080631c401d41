// Read-only bytes of one file: a memory map, an owned buffer or a buffer
// shared with a cache. All three read through the same interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace morvik {

class MappedFile;  // a read-only map of a whole file

class SourceBytes {
public:
    SourceBytes() = default;  // empty owned buffer
    static SourceBytes owned(std::vector<char> bytes);
    static SourceBytes shared(std::shared_ptr<const std::vector<char>> bytes);

    // Maps the whole file read-only. An empty file (or one whose size cannot
    // be read) gives an empty owned buffer: an empty file is never mapped.
    static Result<SourceBytes> open_file(const std::string& path);

    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {data_, size_}; }
    bool is_mapped() const noexcept { return map_ != nullptr; }

private:
    std::shared_ptr<const MappedFile> map_;
    std::shared_ptr<const std::vector<char>> buffer_;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Reads a whole file into memory (used where a map is not wanted, such as
// small files or files about to be overwritten).
Result<std::vector<char>> read_whole_file(const std::string& path);

// Writes `bytes` as the whole content of `path` without ever leaving a
// half-written file: the bytes go to a temporary file in the target's folder
// which is then renamed over the target. A symbolic link is followed so the
// real file is replaced, and an existing file keeps its permission bits.
// On failure the old file is untouched and the temporary file is removed.
Result<void> write_file_atomic(const std::string& path, std::string_view bytes);
// The same for a file made of pieces written one after another.
Result<void> write_file_atomic(const std::string& path, std::span<const std::string_view> pieces);

// Several files replaced together: every file's bytes are written to its
// temporary file first, and only when all are written are they renamed over
// their targets, in order. A failure while writing leaves every target as it
// was; a rename that fails (rare: the folder changed under us) leaves the
// earlier targets replaced and the later ones untouched.
struct FileWrite {
    std::string path;
    std::string_view bytes;
};
Result<void> write_files_atomic(std::span<const FileWrite> files);

}  // namespace morvik
