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

// Which files a reader accepts. Pipes and devices are fine for a file the
// user names, but a file found by walking includes must be a regular file:
// reading a FIFO or a device can wait forever or never end.
enum class FileKinds : std::uint8_t { Any, RegularOnly };

class SourceBytes {
public:
    SourceBytes() = default;  // empty owned buffer
    static SourceBytes owned(std::vector<char> bytes);
    static SourceBytes shared(std::shared_ptr<const std::vector<char>> bytes);

    // The whole file, read-only: mapped, or read into an owned buffer when
    // it is small (below kReadBelowBytes) or a pipe. An empty file (or one
    // whose size cannot be read) gives an empty owned buffer.
    // With RegularOnly anything else fails with "not a regular file".
    static Result<SourceBytes> open_file(const std::string& path, FileKinds kinds = FileKinds::Any);

    // Files smaller than this are read rather than mapped: for them a read
    // costs no more than the map's page faults and unmapping, and their
    // bytes cannot be pulled away by a truncation (see mapped_file.hpp).
    static constexpr std::size_t kReadBelowBytes = std::size_t{1} << 20;

    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {data_, size_}; }
    bool is_mapped() const noexcept { return map_ != nullptr; }

    // After reading mapped bytes: an I/O error naming the file if it shrank
    // while it was mapped (the bytes read are then not the file's).
    Result<void> intact() const;

    // Makes the bytes independent of the file on disk (a mapped source
    // becomes a private copy at the same address); buffers already are.
    Result<void> detach() const;

private:
    std::shared_ptr<const MappedFile> map_;
    std::shared_ptr<const std::vector<char>> buffer_;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// A buffer of bytes with one owner, left uninitialised when made: a buffer
// of gigabytes that a read is about to fill would otherwise be cleared
// first, at the cost of a pass over memory.
class OwnedBytes {
public:
    OwnedBytes() = default;
    explicit OwnedBytes(std::size_t size) : data_(size ? new char[size] : nullptr), size_(size) {}

    char* data() noexcept { return data_.get(); }
    const char* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    std::string_view view() const noexcept { return {data_.get(), size_}; }
    const char* begin() const noexcept { return data_.get(); }
    const char* end() const noexcept { return data_.get() + size_; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

// Reads a whole file into memory (used where a map is not wanted, such as
// files about to be overwritten). A regular file is read in pieces of
// `piece_bytes` on the worker pool: filling fresh memory costs a page fault
// per page, and the pieces of a large file take those faults on every core
// at once. The default piece is large enough that a read call costs nothing
// beside its copy and small enough to share out a file of a few hundred MB.
inline constexpr std::size_t kReadPieceBytes = std::size_t{32} << 20;
Result<OwnedBytes> read_whole_file(const std::string& path, std::size_t piece_bytes = kReadPieceBytes);

// Writes `bytes` as the whole content of `path` without ever leaving a
// half-written file or losing the old one (how: atomic_write.cpp). A
// symbolic link is followed so the real file is written.
//
// - Normally the bytes go to a temporary file in the target's folder, which
//   is renamed over the target. The temporary file is private (0600) from
//   its creation and takes an existing target's owner, group and mode
//   before its first byte; a new file gets the mode any new file gets.
// - A target that cannot be replaced without changing what it is (other
//   hard links, an owner or group the replacement could not take, a folder
//   that takes no new files) is rewritten in place instead, after its space
//   was reserved and its old content kept; any failure puts that content
//   back. Where the old content can be kept nowhere, nothing is written.
// - A target the caller may not write (by its effective ids) fails with the
//   error a plain open for writing gives (EACCES, EROFS); FIFOs and devices
//   are written to as they are, without waiting for a reader to open them.
//
// On failure the old file is as it was and no temporary file is left.
//
// `durability` says how far the bytes must have gone when the call returns.
enum class Durability : std::uint8_t {
    // On the disk: the file and the rename are flushed (fsync) first, so a
    // power loss right after the call finds the new file or the old one.
    Flushed,
    // In the page cache, as a plain write leaves them, for files that can be
    // made again (results of a run): every reader still sees the old file or
    // the new one and a failed write still leaves the old one, but a power
    // loss soon after may leave the target short or empty, as it may after
    // a plain write. The disk write then costs the caller nothing.
    Cached,
};
Result<void> write_file_atomic(const std::string& path, std::string_view bytes,
                               Durability durability = Durability::Flushed);
// The same for a file made of pieces written one after another.
Result<void> write_file_atomic(const std::string& path, std::span<const std::string_view> pieces,
                               Durability durability = Durability::Flushed);

// Several files replaced together: every file's bytes are written to its
// temporary file (or prepared for an in-place rewrite) first, and only when
// all are ready are they put in place: the in-place rewrites first, then the
// renames, in order. A failure before the renames leaves every target as it
// was (rewrites are undone); a rename that fails (rare: the folder changed
// under us) leaves the earlier renamed targets replaced and every other
// target as it was.
struct FileWrite {
    std::string path;
    std::string_view bytes;
};
Result<void> write_files_atomic(std::span<const FileWrite> files,
                               Durability durability = Durability::Flushed);

}  // namespace morvik
